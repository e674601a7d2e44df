#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What the datagram listener (intake/UdpListener) needs from the system's sockets: UDP sockets on
// a loopback address, waiting and receiving, and the system's error codes and their texts. One
// implementation per system (UdpSocket_posix.cpp: the system's sockets and errno;
// UdpSocket_win.cpp: Winsock 2 and its WSA error codes). Free of Qt, so that the Windows
// cross-build checks and tests the Winsock side (cmake/WithoutQt.cmake).
namespace UdpSocket {

// A socket as the system knows it: a SOCKET on Windows, a file descriptor elsewhere; both fit
// without loss. Only the per-system files look inside.
struct THandle {
    std::uintptr_t Value = 0;
};

// The system's socket library for as long as the object lives: Winsock is started (WSAStartup) and
// stopped (WSACleanup) with it; elsewhere there is nothing to start. Every socket call of this
// namespace happens while a session exists.
class TSession {
public:
    TSession(); // throws std::runtime_error naming the system's error
    ~TSession();

    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;
};

enum class TFamily { Ipv4, Ipv6 };

// The address a datagram came from. IPv4: the first four bytes, in network order.
struct TAddress {
    std::optional<TFamily> Family; // nothing: neither IPv4 nor IPv6
    std::array<std::uint8_t, 16> Bytes{};
};

// A UDP socket bound to 127.0.0.1 (Ipv4) or to ::1 only (Ipv6) at `port` (0: a free port the
// system chooses), with a receive buffer large enough for a burst and, where the system has it,
// the kernel's count of dropped datagrams on every datagram. Nothing, with `error` set to the
// system's error code, when the socket cannot be made or bound.
std::optional<THandle> BindLoopback(TFamily family, std::uint16_t port, int& error);

void Close(THandle socket);

// The port the socket is bound to; 0 when the system does not say.
std::uint16_t BoundPort(THandle socket);

// Waits at most `timeoutMs` for a datagram to read: false when none came (or the wait failed).
bool WaitForDatagram(THandle socket, int timeoutMs);

// Ends a WaitForDatagram under way on the socket (from another thread): the socket sends itself
// an empty datagram, so that a receiving thread needs no timer to notice that it is to stop.
void WakeReceiver(THandle socket);

// One datagram read into the caller's buffer.
struct TReceived {
    // Its length (a datagram longer than the buffer: the buffer's size); -1 when the read failed.
    std::ptrdiff_t Size = -1;
    TAddress Source;
    // The kernel's running count of datagrams it dropped on the socket, where the system tells it
    // with the datagram (Linux: SO_RXQ_OVFL; never on Windows).
    std::optional<std::uint32_t> KernelDropped;
};
TReceived ReceiveOne(THandle socket, char* buffer, std::size_t size);

// The kernel's count of datagrams dropped on the socket, where the system tells it without a
// datagram (Linux: SO_MEMINFO; never on Windows).
std::optional<std::uint32_t> KernelDropCount(THandle socket);

// Whether an error of BindLoopback(Ipv6, ...) means that the system has no IPv6 (no such address
// family or protocol, no ::1), rather than a failure to report.
bool MeansNoIpv6(int error);

// The system's error code as text for the reports.
std::string ErrorText(int error);

// The address as the system writes it ("127.0.0.1", "::1", "::ffff:10.0.0.1"); empty for an
// address that is neither IPv4 nor IPv6.
std::string AddressText(const TAddress& address);

} // namespace UdpSocket
