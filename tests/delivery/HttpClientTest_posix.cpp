// The client against a service whose kept-alive connection dies: a server written on plain
// sockets, because the fake HTTP server closes its connections itself when it goes down.

#include "delivery/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Answers one request with a kept-alive connection, then closes its listening socket (further
// connects are refused) and, when the next request comes over the kept connection, closes that
// connection without answering: what a service that goes down leaves behind.
class TDyingKeepAliveServer {
public:
    TDyingKeepAliveServer()
    {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 1) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TDyingKeepAliveServer()
    {
        FThread.join();
        if (FListener >= 0)
            ::close(FListener);
    }

    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

private:
    static bool WaitReadable(int fd)
    {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 10000) > 0;
    }

    // Reads one request with its Content-Length body.
    static bool ReadRequest(int fd)
    {
        std::string data;
        char buffer[4096];
        for (;;) {
            const std::size_t headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::size_t body = 0;
                const std::size_t field = data.find("Content-Length: ");
                if (field != std::string::npos && field < headerEnd)
                    body = std::stoul(data.substr(field + 16));
                if (data.size() >= headerEnd + 4 + body)
                    return true;
            }
            if (!WaitReadable(fd))
                return false;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            data.append(buffer, std::size_t(got));
        }
    }

    void Serve()
    {
        if (!WaitReadable(FListener))
            return;
        const int connection = ::accept(FListener, nullptr, nullptr);
        if (connection < 0)
            return;
        if (ReadRequest(connection)) {
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(FListener);
            FListener = -1;
            ReadRequest(connection);
        }
        ::close(connection);
    }

    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
};

// libcurl sends over the kept connection, finds it dead and connects afresh, which is refused:
// nothing of the request reached the service, so it must not count as possibly delivered (the
// sender would give the message up instead of trying it again).
TEST(HttpClient, RefusedFreshConnectAfterADeadKeptConnectionDidNotReach)
{
    TDyingKeepAliveServer server;
    const THttpClient client;
    const THttpResponse first = client.Execute(THttpRequest::JsonPost(server.BaseUrl() + "/a", "{}"));
    ASSERT_TRUE(first.Responded) << first.Failure.toStdString();

    const THttpResponse second = client.Execute(THttpRequest::JsonPost(server.BaseUrl() + "/b", "{}"));
    EXPECT_FALSE(second.Responded);
    EXPECT_FALSE(second.MayHaveReached) << second.Failure.toStdString();
    EXPECT_FALSE(second.Failure.isEmpty());
}

} // namespace
