#include "intake/UdpListener.h"

#include "core/ThreadEnd.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#define poll WSAPoll
#else
#include <arpa/inet.h>
#ifdef __linux__
#include <linux/sock_diag.h>
#endif
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// How often a receiving thread looks whether it should stop.
constexpr int kStopCheckMs = 100;
// Room in the kernel for a burst of events while the receiving thread is busy.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

int LastSocketError()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

void CloseSocket(int fd)
{
#ifdef _WIN32
    closesocket(fd);
#else
    ::close(fd);
#endif
}

std::string SocketErrorText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

void EnlargeReceiveBuffer(int fd)
{
    int size = kReceiveBufferBytes;
#ifdef SO_RCVBUFFORCE
    // Allowed to a privileged process beyond the system's limit; otherwise the plain request.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0)
        return;
#endif
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

// Returns the socket, or -1 with `error` set.
int BindLoopback(int family, quint16 port, int& error)
{
    const int fd = int(::socket(family, SOCK_DGRAM, 0));
    if (fd < 0) {
        error = LastSocketError();
        return -1;
    }
    int result = 0;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        int v6only = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        error = LastSocketError();
        CloseSocket(fd);
        return -1;
    }
    EnlargeReceiveBuffer(fd);
#ifdef SO_RXQ_OVFL
    // Every datagram then carries the number the kernel dropped on this socket so far.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
    return fd;
}

// The kernel's count of datagrams dropped on the socket, where the system tells it.
std::optional<std::uint32_t> KernelDropCount(int fd)
{
#if defined(__linux__) && defined(SO_MEMINFO)
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof meminfo;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
        return meminfo[SK_MEMINFO_DROPS];
#else
    (void)fd;
#endif
    return std::nullopt;
}

bool IsLoopbackSource(const sockaddr_storage& source)
{
    if (source.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(source);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (source.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(source).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

QString SourceText(const sockaddr_storage& source)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (source.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(source).sin_addr, text, sizeof text);
    else if (source.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(source).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// Counts what a socket loses and says it once per burst.
class TLossCounter {
public:
    explicit TLossCounter(const TUdpListener::TLossReport& report)
        : FReport(report)
    {
    }

    // The kernel's running count of datagrams it dropped on the socket.
    void KernelDropped(std::uint32_t total)
    {
        const std::uint32_t grown = total - FOverflowSeen; // wraps like the counter
        FOverflowSeen = total;
        if (grown > 0)
            Pending(FOverflowPending, grown);
    }
    void ForeignSource(const QString& address)
    {
        Pending(FForeignPending, 1);
        FLastForeign = address;
    }

    // Called after every datagram and whenever the socket is quiet: reports what is pending once
    // the burst is over, or once a second while it goes on.
    void Flush(bool quiet)
    {
        if (FOverflowPending == 0 && FForeignPending == 0)
            return;
        if (!quiet && std::chrono::steady_clock::now() - FPendingSince < std::chrono::seconds(1))
            return;
        if (!FReport) {
            FOverflowPending = FForeignPending = 0;
            return;
        }
        if (FOverflowPending > 0)
            FReport(QStringLiteral("Потеряно датаграмм (буфер приёма был полон): %1").arg(FOverflowPending));
        if (FForeignPending > 0)
            FReport(QStringLiteral("Отброшено датаграмм не с локального адреса: %1 (последняя от %2)")
                        .arg(FForeignPending)
                        .arg(FLastForeign));
        FOverflowPending = FForeignPending = 0;
    }

private:
    void Pending(std::uint64_t& counter, std::uint64_t count)
    {
        if (FOverflowPending == 0 && FForeignPending == 0)
            FPendingSince = std::chrono::steady_clock::now();
        counter += count;
    }

    const TUdpListener::TLossReport& FReport;
    std::uint32_t FOverflowSeen = 0;
    std::uint64_t FOverflowPending = 0;
    std::uint64_t FForeignPending = 0;
    QString FLastForeign;
    std::chrono::steady_clock::time_point FPendingSince{};
};

quint16 BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool MeansNoIpv6(int error)
{
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT;
}

} // namespace

TUdpListener::TUdpListener(quint16 port, THandler handler, TLossReport lossReport)
    : FHandler(std::move(handler))
    , FLossReport(std::move(lossReport))
{
    int error = 0;
    const int v4 = BindLoopback(AF_INET, port, error);
    if (v4 < 0)
        throw std::runtime_error(SocketErrorText(
            ("Could not bind UDP port " + std::to_string(port) + " on 127.0.0.1").c_str(), error));
    FPort = BoundPort(v4);
    FSockets.push_back({v4, {}});

    const int v6 = BindLoopback(AF_INET6, FPort, error);
    if (v6 >= 0) {
        FSockets.push_back({v6, {}});
    } else if (!MeansNoIpv6(error)) {
        const std::string what = "Could not bind UDP port " + std::to_string(FPort) + " on ::1";
        Close();
        throw std::runtime_error(SocketErrorText(what.c_str(), error));
    }
    for (TSocket& socket : FSockets)
        socket.Thread = std::thread([this, fd = socket.Fd] {
            TThreadEnd threadEnd;
            Receive(fd);
        });
}

TUdpListener::~TUdpListener() { Close(); }

void TUdpListener::Close()
{
    FStopping = true;
    for (TSocket& socket : FSockets) {
        if (socket.Thread.joinable())
            socket.Thread.join();
        CloseSocket(socket.Fd);
    }
    FSockets.clear();
    FPort = 0;
}

namespace {

#ifndef _WIN32
// One datagram with its sender and, where the system gives it, the kernel's drop count.
struct TReceived {
    ssize_t Size = -1;
    sockaddr_storage Source{};
    std::optional<std::uint32_t> KernelDropped;
};

TReceived ReceiveOne(int fd, QByteArray& buffer)
{
    TReceived received;
    iovec data{buffer.data(), size_t(buffer.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &received.Source;
    message.msg_namelen = sizeof received.Source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    received.Size = ::recvmsg(fd, &message, 0);
    if (received.Size < 0)
        return received;
#ifdef SO_RXQ_OVFL
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t dropped = 0;
            std::memcpy(&dropped, CMSG_DATA(header), sizeof dropped);
            received.KernelDropped = dropped;
        }
    }
#endif
    return received;
}
#else
struct TReceived {
    int Size = -1;
    sockaddr_storage Source{};
    std::optional<std::uint32_t> KernelDropped;
};

TReceived ReceiveOne(int fd, QByteArray& buffer)
{
    TReceived received;
    int length = sizeof received.Source;
    received.Size = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&received.Source), &length);
    return received;
}
#endif

} // namespace

void TUdpListener::Receive(int fd)
{
    // Room for the largest datagram so that an oversized one is seen whole and dropped.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    TLossCounter losses(FLossReport);
    pollfd waiting{};
    waiting.fd = fd;
    waiting.events = POLLIN;
    while (!FStopping) {
        waiting.revents = 0;
        const int ready = ::poll(&waiting, 1, kStopCheckMs);
        if (ready <= 0) {
            // Quiet: the drops at the end of a burst show in no datagram yet; ask the socket.
            if (const std::optional<std::uint32_t> dropped = KernelDropCount(fd))
                losses.KernelDropped(*dropped);
            losses.Flush(true);
            continue;
        }
        const TReceived received = ReceiveOne(fd, buffer);
        if (received.KernelDropped)
            losses.KernelDropped(*received.KernelDropped);
        if (received.Size >= 0 && !IsLoopbackSource(received.Source)) {
            losses.ForeignSource(SourceText(received.Source));
        } else if (received.Size >= 0 && received.Size <= kMaxDatagram) {
            try {
                FHandler(QByteArray(buffer.constData(), qsizetype(received.Size)));
            } catch (...) {
                // One datagram's failure ends that datagram only.
            }
        }
        losses.Flush(false);
    }
}
