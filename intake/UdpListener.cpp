#include "intake/UdpListener.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// How long after its last datagram a socket is looked at again (the kernel's drops at the end of a
// burst show in no datagram) and what is pending is reported.
constexpr int kQuietCheckMs = 100;
// Once that is done nothing waits for a timer: the stop wakes the thread with a datagram
// (WakeReceiver). This is only the bound of a wait, should that datagram ever go astray.
constexpr int kIdleWaitMs = 10000;

bool IsLoopbackSource(const UdpSocket::TAddress& source)
{
    const auto& bytes = source.Bytes;
    if (source.Family == UdpSocket::TFamily::Ipv4)
        return bytes[0] == 127;
    if (source.Family == UdpSocket::TFamily::Ipv6) {
        const auto zero = [&bytes](int from, int to) {
            return std::all_of(bytes.begin() + from, bytes.begin() + to,
                               [](std::uint8_t b) { return b == 0; });
        };
        const bool ipv6Loopback = zero(0, 15) && bytes[15] == 1; // ::1
        const bool mappedIpv4Loopback =                          // ::ffff:127.x.x.x
            zero(0, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127;
        return ipv6Loopback || mappedIpv4Loopback;
    }
    return false;
}

// Counts what a socket loses and says it once per burst.
class TLossCounter {
public:
    TLossCounter(const TUdpListener::TLossReport& report, const IClock& clock)
        : FReport(report)
        , FClock(clock)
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
        if (!quiet && FClock.Now() - FPendingSince < std::chrono::seconds(1))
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
            FPendingSince = FClock.Now();
        counter += count;
    }

    const TUdpListener::TLossReport& FReport;
    const IClock& FClock;
    std::uint32_t FOverflowSeen = 0;
    std::uint64_t FOverflowPending = 0;
    std::uint64_t FForeignPending = 0;
    QString FLastForeign;
    IClock::TTimePoint FPendingSince{};
};

// "Не удалось открыть UDP-порт 5014 на 127.0.0.1: Address already in use" (the reason is the
// system's own text). The operator reads it in the error box, so it is in the window's language.
std::runtime_error BindError(quint16 port, const char* address, int error)
{
    return std::runtime_error(
        QStringLiteral("Не удалось открыть UDP-порт %1 на %2: %3")
            .arg(port)
            .arg(QLatin1String(address), QString::fromStdString(UdpSocket::ErrorText(error)))
            .toStdString());
}

} // namespace

TUdpListener::TUdpListener(quint16 port, THandler handler, TLossReport lossReport, const IClock& clock)
    : FHandler(std::move(handler))
    , FLossReport(std::move(lossReport))
    , FClock(clock)
{
    int error = 0;
    const std::optional<UdpSocket::THandle> v4 =
        UdpSocket::BindLoopback(UdpSocket::TFamily::Ipv4, port, error);
    if (!v4)
        throw BindError(port, "127.0.0.1", error);
    FPort = UdpSocket::BoundPort(*v4);
    FSockets.push_back({*v4, "udp-rx-4", {}});

    const std::optional<UdpSocket::THandle> v6 =
        UdpSocket::BindLoopback(UdpSocket::TFamily::Ipv6, FPort, error);
    if (v6) {
        FSockets.push_back({*v6, "udp-rx-6", {}});
    } else if (!UdpSocket::MeansNoIpv6(error)) {
        const quint16 bound = FPort;
        Close();
        throw BindError(bound, "::1", error);
    }
    for (TSocket& socket : FSockets)
        socket.Thread = std::thread([this, handle = socket.Handle, name = socket.ThreadName] {
            SetCurrentThreadName(name);
            TThreadEnd threadEnd;
            Receive(handle);
        });
}

TUdpListener::~TUdpListener() { Close(); }

void TUdpListener::Close()
{
    FStopping = true;
    for (TSocket& socket : FSockets)
        if (socket.Thread.joinable())
            UdpSocket::WakeReceiver(socket.Handle);
    for (TSocket& socket : FSockets) {
        if (socket.Thread.joinable())
            socket.Thread.join();
        UdpSocket::Close(socket.Handle);
    }
    FSockets.clear();
    FPort = 0;
}

void TUdpListener::Receive(UdpSocket::THandle socket)
{
    // Room for the largest datagram so that an oversized one is seen whole and dropped.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    TLossCounter losses(FLossReport, FClock);
    bool lookedAtSinceDatagram = false;
    while (!FStopping) {
        if (!UdpSocket::WaitForDatagram(socket, lookedAtSinceDatagram ? kIdleWaitMs : kQuietCheckMs)) {
            // Quiet: the drops at the end of a burst show in no datagram yet; ask the socket.
            if (const std::optional<std::uint32_t> dropped = UdpSocket::KernelDropCount(socket))
                losses.KernelDropped(*dropped);
            losses.Flush(true);
            lookedAtSinceDatagram = true;
            continue;
        }
        const UdpSocket::TReceived received =
            UdpSocket::ReceiveOne(socket, buffer.data(), std::size_t(buffer.size()));
        // An empty datagram during the stop is its wake-up (WakeReceiver).
        if (received.Size == 0 && FStopping)
            break;
        lookedAtSinceDatagram = false;
        if (received.KernelDropped)
            losses.KernelDropped(*received.KernelDropped);
        if (received.Size >= 0 && !IsLoopbackSource(received.Source)) {
            losses.ForeignSource(QString::fromStdString(UdpSocket::AddressText(received.Source)));
        } else if (received.Size >= 0 && received.Size <= kMaxDatagram) {
            try {
                FHandler(QByteArray(buffer.constData(), qsizetype(received.Size)));
            } catch (...) {
                // One datagram's failure ends that datagram only.
            }
        }
        if (received.Size >= 0)
            ++FRead;
        losses.Flush(false);
    }
}
