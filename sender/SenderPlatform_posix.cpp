/*
 * Carries out the POSIX side of SenderPlatform. Arguments are argv as given. Each SendToLoopback
 * opens a fresh connected UDP socket and sends once. A refusal is detected either at send or by an
 * immediate non-waiting recv. Any other failure throws SocketError with the strerror text.
 */
#include "sender/SenderPlatform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SenderPlatform {

namespace {

[[noreturn]] void FailWithErrno(const char* what)
{
    // errno is read here, so this must follow the failing call directly.
    throw SocketError(std::string(what) + ": " + std::strerror(errno));
}

// Closes the socket on every way out: a retry opens a new one.
class TSocket {
public:
    TSocket()
        : FFd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        if (FFd < 0)
            FailWithErrno("socket");
    }
    ~TSocket() { ::close(FFd); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int Fd() const { return FFd; }

private:
    const int FFd;
};

} // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

TSendOutcome SendToLoopback(std::string_view payload, unsigned short port)
{
    const TSocket socket;
    const int broadcast = 0;
    if (::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0)
        FailWithErrno("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting lets the "port unreachable" come back to this socket as ECONNREFUSED.
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        FailWithErrno("connect");
    if (::send(socket.Fd(), payload.data(), payload.size(), 0) < 0) {
        if (errno == ECONNREFUSED)
            return TSendOutcome::Refused;
        FailWithErrno("send");
    }
    char answer = 0;
    // MSG_DONTWAIT returns at once; received data or any other error counts as sent.
    if (::recv(socket.Fd(), &answer, sizeof answer, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED)
        return TSendOutcome::Refused;
    return TSendOutcome::Sent;
}

} // namespace SenderPlatform
