#pragma once

#include "core/Clock.h"
#include "intake/UdpSocket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Receives the datagrams of PelorinSend on the loopback addresses (127.0.0.1 and, where the
// system has IPv6, ::1) only: no other host may inject events that cost SMS money. One receiving
// thread per socket hands each datagram of at most 8192 bytes to the handler; longer ones are
// dropped unseen.
//
// What is lost is said through `lossReport`, once per burst (when the socket falls quiet, or
// every second while the burst lasts), with the number lost since the last report: datagrams the
// kernel dropped because the receive buffer was full (Linux: SO_RXQ_OVFL; Windows does not tell
// them), and datagrams that came from an address that is not a loopback one (another host
// reaching 127.0.0.1 where an administrator routes it, route_localnet), which are dropped. The
// second is read from the clock.
class TUdpListener {
public:
    using THandler = std::function<void(const QByteArray&)>;
    using TLossReport = std::function<void(const QString&)>;
    static constexpr int kMaxDatagram = 8192;

    // Binds and starts receiving; throws std::runtime_error when the port cannot be bound.
    // Port 0 binds a free port, the same one on both addresses. `clock` must outlive the listener.
    TUdpListener(quint16 port, THandler handler, TLossReport lossReport = {},
                 const IClock& clock = RealClock());
    ~TUdpListener(); // stops and joins the receiving threads

    TUdpListener(const TUdpListener&) = delete;
    TUdpListener& operator=(const TUdpListener&) = delete;

    quint16 Port() const { return FPort; } // 0 once closed
    // Stops and joins the receiving threads and closes the sockets; the handler is not called
    // any more once it has returned. Safe to call more than once.
    void Close();

    // Datagrams read from the sockets so far, those dropped included; a datagram counts once the
    // handler has returned.
    quint64 Read() const { return FRead; }

private:
    struct TSocket {
        UdpSocket::THandle Handle;
        const char* ThreadName;
        std::thread Thread;
    };
    void Receive(UdpSocket::THandle socket);

    // First: the sockets are closed before the system's socket library is let go (Winsock).
    const UdpSocket::TSession FSession;
    const THandler FHandler;
    const TLossReport FLossReport;
    const IClock& FClock;
    std::atomic<quint64> FRead{0};
    quint16 FPort = 0;
    std::atomic<bool> FStopping{false};
    std::vector<TSocket> FSockets;
};
