#include "sender/SenderPlatform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace SenderPlatform {

namespace {

[[noreturn]] void FailWithErrno(const char* what)
{
    throw SocketError(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void SendToLoopback(std::string_view payload, unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        FailWithErrno("socket");
    const int broadcast = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0)
        FailWithErrno("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0)
        FailWithErrno("sendto");
    // The socket goes away with the process.
}

} // namespace SenderPlatform
