/*
 * Winsock form of the loopback sender. Each instance pairs its own WSAStartup with the WSACleanup
 * in its destructor. It keeps the SOCKET in the integer FSocket and turns it back into a SOCKET
 * through Handle for each call.
 */
#include "tests/fakes/LoopbackSender.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace {

SOCKET Handle(std::intptr_t socket) { return SOCKET(socket); }

} // namespace

TLoopbackSender::TLoopbackSender(quint16 port, const QString& from)
    : FPort(port)
{
    // Winsock counts its users: every sender holds it for its own lifetime.
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("no Winsock");
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // WSAStartup has already succeeded, so it must be undone here; the destructor does not run
    // when the constructor throws.
    if (socket == INVALID_SOCKET) {
        WSACleanup();
        throw std::runtime_error("no UDP socket");
    }
    FSocket = std::intptr_t(socket);
    if (from.isEmpty())
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr) != 1 ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Both the socket and the Winsock start are undone before throwing, in the reverse order
        // of their making.
        closesocket(socket);
        WSACleanup();
        throw std::runtime_error("cannot send from " + from.toStdString());
    }
}

TLoopbackSender::~TLoopbackSender()
{
    closesocket(Handle(FSocket));
    WSACleanup();
}

bool TLoopbackSender::Send(const QByteArray& datagram) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(FPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Winsock's sendto takes an int length, so the size is cast both for the call and for the
    // comparison with its result.
    return ::sendto(Handle(FSocket), datagram.constData(), int(datagram.size()), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == int(datagram.size());
}

bool SendLoopbackDatagram(quint16 port, const QByteArray& datagram)
{
    return TLoopbackSender(port).Send(datagram);
}
