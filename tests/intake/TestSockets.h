#pragma once

// Plain UDP sockets for the listener's tests, the same test code on both systems: Winsock 2 on
// Windows (started once, for the rest of the process), the system's sockets elsewhere. Free of Qt.

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace TestSockets {

#ifdef _WIN32
using TNative = SOCKET;
using TLength = int; // of a datagram, for sendto
inline bool IsValid(TNative socket) { return socket != INVALID_SOCKET; }
inline void CloseNative(TNative socket) { closesocket(socket); }
inline void StartOnce()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup");
}
// Wine lets no other loopback address take a port that a socket holds with SO_EXCLUSIVEADDRUSE
// (Windows does); its ntdll names itself.
inline bool RunsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
using TNative = int;
using TLength = std::size_t;
inline bool IsValid(TNative socket) { return socket >= 0; }
inline void CloseNative(TNative socket) { ::close(socket); }
inline void StartOnce() {}
inline bool RunsUnderWine() { return false; }
#endif

// A UDP socket of its own, closed with the object.
class TUdpSocket {
public:
    explicit TUdpSocket(int family = AF_INET)
        : FFamily(family)
    {
        StartOnce();
        FSocket = ::socket(family, SOCK_DGRAM, 0);
        if (!IsValid(FSocket))
            throw std::runtime_error("socket");
    }
    ~TUdpSocket() { CloseNative(FSocket); }
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds an IPv4 socket to `address` (host order) and `port`; true when it is bound.
    bool BindIpv4(std::uint32_t address, std::uint16_t port)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(address);
        return ::bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }

    // Binds an IPv6 socket to ::1 and `port`; true when it is bound.
    bool BindIpv6Loopback(std::uint16_t port)
    {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(port);
        local.sin6_addr = in6addr_loopback;
        return ::bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }

    // Sends `payload` as one datagram to the loopback address of the socket's family (127.0.0.1
    // or ::1) at `port`; true when all of it went.
    bool SendToLoopback(std::uint16_t port, std::string_view payload) const
    {
        if (FFamily == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return Sent(::sendto(FSocket, payload.data(), Length(payload), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to),
                        payload);
        }
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr = in6addr_loopback;
        return Sent(::sendto(FSocket, payload.data(), Length(payload), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                    payload);
    }

private:
    static TLength Length(std::string_view payload) { return TLength(payload.size()); }
    static bool Sent(long long result, std::string_view payload)
    {
        return result == (long long)payload.size();
    }

    const int FFamily;
    TNative FSocket;
};

// Whether ::1 can be bound here (a system or a network namespace without IPv6 has no ::1).
inline bool HasIpv6Loopback()
{
    try {
        TUdpSocket socket(AF_INET6);
        return socket.BindIpv6Loopback(0);
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace TestSockets
