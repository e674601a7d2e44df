#include "intake/UdpSocket.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace UdpSocket {

namespace {

static_assert(std::is_same_v<SOCKET, std::uintptr_t>, "a SOCKET must fit THandle without loss");

// Room in the kernel for a burst of events while the receiving thread is busy.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

SOCKET Socket(THandle socket) { return SOCKET(socket.Value); }

std::string ToUtf8(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// The system's own text for the code, in the user's language, without the line break at its
// end; empty when the system has none.
std::string SystemText(int error)
{
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message) {
        DWORD kept = length;
        while (kept > 0 &&
               (message[kept - 1] == L'\r' || message[kept - 1] == L'\n' || message[kept - 1] == L' '))
            --kept;
        text = ToUtf8(message, int(kept));
    }
    LocalFree(message);
    return text;
}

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

TSession::TSession()
{
    WSADATA data;
    const int status = WSAStartup(MAKEWORD(2, 2), &data);
    if (status != 0)
        throw std::runtime_error("Could not start Winsock: " + ErrorText(status));
}

TSession::~TSession() { WSACleanup(); }

std::optional<THandle> BindLoopback(TFamily family, std::uint16_t port, int& error)
{
    const SOCKET socket = ::socket(family == TFamily::Ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return std::nullopt;
    }
    // Without it a later socket with SO_REUSEADDR could take the same address and port, and
    // datagrams meant for the program would reach that socket instead.
    const BOOL exclusive = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    int result = 0;
    if (family == TFamily::Ipv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        const DWORD v6only = 1;
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result == SOCKET_ERROR) {
        error = WSAGetLastError();
        closesocket(socket);
        return std::nullopt;
    }
    const int size = kReceiveBufferBytes;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    return THandle{socket};
}

void Close(THandle socket) { closesocket(Socket(socket)); }

std::uint16_t BoundPort(THandle socket)
{
    sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(Socket(socket), reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool WaitForDatagram(THandle socket, int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Socket(socket), &readable);
    timeval timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    // The first argument is ignored by Winsock.
    return ::select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

void WakeReceiver(THandle socket)
{
    sockaddr_storage own{};
    int length = sizeof own;
    if (getsockname(Socket(socket), reinterpret_cast<sockaddr*>(&own), &length) == SOCKET_ERROR)
        return;
    ::sendto(Socket(socket), "", 0, 0, reinterpret_cast<const sockaddr*>(&own), length);
}

TReceived ReceiveOne(THandle socket, char* buffer, std::size_t size)
{
    TReceived received;
    sockaddr_storage source{};
    int length = sizeof source;
    const int got =
        ::recvfrom(Socket(socket), buffer, int(size), 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (got == SOCKET_ERROR) {
        // Longer than the buffer: the rest is gone, as where the system cuts it silently; the
        // datagram still counts with its sender.
        if (WSAGetLastError() != WSAEMSGSIZE)
            return received;
        received.Size = std::ptrdiff_t(size);
    } else {
        received.Size = got;
    }
    received.Source = FromSockaddr(source);
    // Winsock says nothing of the datagrams it dropped for want of room.
    return received;
}

std::optional<std::uint32_t> KernelDropCount(THandle) { return std::nullopt; }

bool MeansNoIpv6(int error)
{
    // No IPv6 stack (socket), or no ::1 on the loopback interface (bind).
    return error == WSAEAFNOSUPPORT || error == WSAEPFNOSUPPORT || error == WSAEPROTONOSUPPORT ||
           error == WSAEADDRNOTAVAIL;
}

// "Address already in use (Winsock error 10048: Only one usage of each socket address ...)": the
// text the program gives on every system for a taken port, then the code and the system's own
// text in the user's language.
std::string ErrorText(int error)
{
    std::string text = "Winsock error " + std::to_string(error);
    const std::string system = SystemText(error);
    if (!system.empty())
        text += ": " + system;
    if (error == WSAEADDRINUSE)
        return "Address already in use (" + text + ")";
    return text;
}

std::string AddressText(const TAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.Family == TFamily::Ipv4)
        inet_ntop(AF_INET, address.Bytes.data(), text, sizeof text);
    else if (address.Family == TFamily::Ipv6)
        inet_ntop(AF_INET6, address.Bytes.data(), text, sizeof text);
    return text;
}

} // namespace UdpSocket
