#include "intake/UdpListener.h"
#include "tests/fakes/WaitUntil.h"
#include "tests/intake/TestSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The listener's cases that need the kernel's count of datagrams it dropped (Linux: SO_RXQ_OVFL
// and SO_MEMINFO); Windows does not tell it. The rest is in UdpListenerTest.cpp.

namespace {

// The numbers that the listener's loss reports carry, by the start of their text.
class TLossLog {
public:
    void Add(const QString& text)
    {
        std::lock_guard lock(FLock);
        FReports.push_back(text);
    }
    long long Total(const QString& start)
    {
        std::lock_guard lock(FLock);
        long long total = 0;
        for (const QString& report : FReports) {
            if (report.startsWith(start))
                total += report.mid(start.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
        }
        return total;
    }
    std::size_t Count()
    {
        std::lock_guard lock(FLock);
        return FReports.size();
    }

private:
    std::mutex FLock;
    std::vector<QString> FReports;
};

// Datagrams the kernel drops while the receiving thread is held are counted exactly and said:
// received plus reported lost is what was sent.
TEST(UdpListener, KernelDropsAreReportedWithTheirNumber)
{
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<int> received{0};
    TLossLog losses;
    TUdpListener listener(
        0,
        [&](const QByteArray&) {
            std::lock_guard pass(gate); // the first datagram waits here until the burst is over
            ++received;
        },
        [&](const QString& text) { losses.Add(text); });
    const TestSockets::TUdpSocket client;
    const std::string payload(8000, 'x');
    constexpr int kSent = 3000;
    for (int i = 0; i < kSent; ++i)
        ASSERT_TRUE(client.SendToLoopback(listener.Port(), payload));
    held.unlock();

    const QString lost = QStringLiteral("Потеряно датаграмм (буфер приёма был полон): ");
    WaitUntil([&] { return received + losses.Total(lost) >= kSent; });
    EXPECT_GT(losses.Total(lost), 0) << "the burst fitted into the receive buffer";
    EXPECT_EQ(received + losses.Total(lost), kSent);
    EXPECT_LE(losses.Count(), 3u) << "one report per burst, not per datagram";
}

} // namespace
