#include "tests/fakes/LoopbackSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TLoopbackSender::TLoopbackSender(quint16 port, const QString& from)
    : FPort(port)
    , FSocket(::socket(AF_INET, SOCK_DGRAM, 0))
{
    if (FSocket < 0)
        throw std::runtime_error("no UDP socket");
    if (from.isEmpty())
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 in local lets the system choose the source port. The socket is closed here because a
    // constructor that throws runs no destructor.
    if (inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr) != 1 ||
        ::bind(int(FSocket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(int(FSocket));
        throw std::runtime_error("cannot send from " + from.toStdString());
    }
}

TLoopbackSender::~TLoopbackSender() { ::close(int(FSocket)); }

bool TLoopbackSender::Send(const QByteArray& datagram) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(FPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(int(FSocket), datagram.constData(), size_t(datagram.size()), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(datagram.size());
}

bool SendLoopbackDatagram(quint16 port, const QByteArray& datagram)
{
    return TLoopbackSender(port).Send(datagram);
}
