/*
 * Implements the socket functions on POSIX systems with BSD sockets and errno. BindLoopback makes
 * and configures the socket, and WaitForDatagram polls it. ReceiveOne reads one datagram with
 * recvmsg, together with the kernel's drop counter where SO_RXQ_OVFL exists. WakeReceiver frees a
 * waiting receiver by sending an empty datagram to the socket's own address. Error codes are errno
 * values, and strerror turns them into text.
 */
#include "intake/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The socket's memory counters, among them the kernel's count of dropped datagrams (Linux; the
// indexes are an enum, hence a macro of our own).
#if __has_include(<linux/sock_diag.h>)
#include <linux/sock_diag.h>
// Defined only when the header exists, so that KernelDropCount can use SK_MEMINFO_VARS and
// SK_MEMINFO_DROPS; without it that function returns nothing.
#define PELORIN_HAS_SK_MEMINFO 1
#endif

namespace UdpSocket {

namespace {

// Room in the kernel for a burst of events while the receiving thread is busy.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

int Fd(THandle socket) { return int(socket.Value); }

// Neither request checks its result: if both are refused, the socket keeps the system's default
// buffer and binding still counts as a success.
void EnlargeReceiveBuffer(int fd)
{
    int size = kReceiveBufferBytes;
#ifdef SO_RCVBUFFORCE
    // Allowed to a privileged process beyond the system's limit; otherwise the plain request.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0)
        return;
#endif
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A family other than IPv4 or IPv6 leaves Family empty and all sixteen bytes zero; an IPv4 address
// fills only the first four.
TAddress FromSockaddr(const sockaddr_storage& source)
{
    TAddress address;
    if (source.ss_family == AF_INET) {
        address.Family = TFamily::Ipv4;
        std::memcpy(address.Bytes.data(), &reinterpret_cast<const sockaddr_in&>(source).sin_addr, 4);
    } else if (source.ss_family == AF_INET6) {
        address.Family = TFamily::Ipv6;
        std::memcpy(address.Bytes.data(), &reinterpret_cast<const sockaddr_in6&>(source).sin6_addr, 16);
    }
    return address;
}

} // namespace

TSession::TSession() = default;
TSession::~TSession() = default;

std::optional<THandle> BindLoopback(TFamily family, std::uint16_t port, int& error)
{
    const int fd = ::socket(family == TFamily::Ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    int result = 0;
    if (family == TFamily::Ipv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        // Set before bind, so that the socket takes only IPv6 traffic on ::1.
        int v6only = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        // errno is saved before close, which could overwrite it.
        error = errno;
        ::close(fd);
        return std::nullopt;
    }
    EnlargeReceiveBuffer(fd);
#ifdef SO_RXQ_OVFL
    // Every datagram then carries the number the kernel dropped on this socket so far.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
    return THandle{std::uintptr_t(fd)};
}

void Close(THandle socket) { ::close(Fd(socket)); }

std::uint16_t BoundPort(THandle socket)
{
    // For an IPv6 socket, getsockname cuts the address to sockaddr_in's size, but the port still
    // comes out right because sin_port and sin6_port sit at the same offset.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool WaitForDatagram(THandle socket, int timeoutMs)
{
    pollfd waiting{};
    waiting.fd = Fd(socket);
    waiting.events = POLLIN;
    // poll returns 0 on timeout and -1 on error or on a signal; both give false.
    return ::poll(&waiting, 1, timeoutMs) > 0;
}

void WakeReceiver(THandle socket)
{
    // A zero-length datagram to the socket's own address makes it readable, so the poll in
    // WaitForDatagram returns; MSG_DONTWAIT keeps the waking thread from blocking.
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return;
    ::sendto(Fd(socket), "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&own), length);
}

TReceived ReceiveOne(THandle socket, char* buffer, std::size_t size)
{
    TReceived received;
    sockaddr_storage source{};
    iovec data{buffer, size};
    // Room for one control message holding a 32-bit counter, which is what SO_RXQ_OVFL delivers.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Without MSG_TRUNC, recvmsg returns at most size bytes, so a longer datagram reports the
    // buffer's length; WakeReceiver's empty datagram gives 0.
    received.Size = ::recvmsg(Fd(socket), &message, 0);
    if (received.Size < 0)
        return received;
    received.Source = FromSockaddr(source);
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

std::optional<std::uint32_t> KernelDropCount(THandle socket)
{
#if defined(SO_MEMINFO) && defined(PELORIN_HAS_SK_MEMINFO)
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof meminfo;
    // The length check makes sure that the kernel filled the slot at SK_MEMINFO_DROPS before that
    // slot is read.
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
        return meminfo[SK_MEMINFO_DROPS];
#else
    (void)socket;
#endif
    return std::nullopt;
}

bool MeansNoIpv6(int error)
{
    // EAFNOSUPPORT and EPROTONOSUPPORT come from socket() on a system without IPv6; EADDRNOTAVAIL
    // comes from bind when ::1 is missing.
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string AddressText(const TAddress& address)
{
    // Zero-filled, so that an address without a family gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.Family == TFamily::Ipv4)
        inet_ntop(AF_INET, address.Bytes.data(), text, sizeof text);
    else if (address.Family == TFamily::Ipv6)
        inet_ntop(AF_INET6, address.Bytes.data(), text, sizeof text);
    return text;
}

} // namespace UdpSocket
