// DatagramCatcher OUTFILE TIMEOUT_MS COMMAND [ARG...]: binds 127.0.0.1:5014, runs COMMAND and waits
// for it, then writes the bytes of the one datagram that arrived within TIMEOUT_MS to OUTFILE.
// Binding before the command starts leaves no race with the sender.
// Exit code: 0 when the command ended with 0 and at most one datagram came (OUTFILE is missing when
// none came); 1 otherwise.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr unsigned short kPort = 5014;

int Fail(const std::string& what)
{
    std::fprintf(stderr, "DatagramCatcher: %s\n", what.c_str());
    return 1;
}

int BindLoopback()
{
    // Not inherited: wine leaves helper processes running that would keep the port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The exit code of the command, or -1 when it could not run or was killed.
int RunAndWait(char** command)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "DatagramCatcher: cannot run %s: %s\n", command[0], std::strerror(errno));
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> Receive(int fd, int timeoutMs)
{
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return std::nullopt;
    std::string datagram(65536, '\0');
    const ssize_t size = ::recv(fd, datagram.data(), datagram.size(), 0);
    if (size < 0)
        return std::nullopt;
    datagram.resize(std::size_t(size));
    return datagram;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Fail("usage: DatagramCatcher OUTFILE TIMEOUT_MS COMMAND [ARG...]");
    const std::string outFile = argv[1];
    const int timeoutMs = std::atoi(argv[2]);
    std::remove(outFile.c_str());

    const int fd = BindLoopback();
    if (fd < 0)
        return Fail(std::string("cannot bind 127.0.0.1:5014: ") + std::strerror(errno));

    const int exitCode = RunAndWait(argv + 3);
    if (exitCode != 0)
        return Fail("the command ended with " + std::to_string(exitCode));

    const std::optional<std::string> datagram = Receive(fd, timeoutMs);
    if (!datagram)
        return 0;
    if (Receive(fd, 200))
        return Fail("more than one datagram arrived");
    std::ofstream(outFile, std::ios::binary) << *datagram;
    return 0;
}
