#include "intake/UdpListener.h"
#include "intake/DatagramParser.h"
#include "intake/DispatchQueue.h"
#include "tests/fakes/WaitUntil.h"
#include "tests/intake/TestSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

// The listener on every system (on Windows through Winsock); the cases that need the kernel's
// count of dropped datagrams, which only Linux gives, are in UdpListenerTest_posix.cpp.

namespace {

using TestSockets::HasIpv6Loopback;

// A plain UDP client socket for the tests.
class TUdpClient {
public:
    explicit TUdpClient(int family = AF_INET)
        : FSocket(family)
    {
    }
    bool Send(quint16 port, const QByteArray& payload) const
    {
        return FSocket.SendToLoopback(port,
                                      std::string_view(payload.constData(), std::size_t(payload.size())));
    }

private:
    TestSockets::TUdpSocket FSocket;
};

class TCollector {
public:
    void Add(const QByteArray& datagram)
    {
        {
            std::lock_guard lock(FLock);
            FDatagrams.push_back(datagram);
        }
        FChanged.notify_all();
    }
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return FDatagrams.size() >= count; });
    }
    std::vector<QByteArray> Datagrams()
    {
        std::lock_guard lock(FLock);
        return FDatagrams;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<QByteArray> FDatagrams;
};

TEST(UdpListener, ReceivesOnBothLoopbackAddressesAndDropsOversizedDatagrams)
{
    TCollector collector;
    TUdpListener listener(0, [&](const QByteArray& d) { collector.Add(d); });
    ASSERT_NE(listener.Port(), 0);

    TUdpClient v4;
    const QByteArray exact(TUdpListener::kMaxDatagram, 'x');
    const QByteArray tooLong(TUdpListener::kMaxDatagram + 1, 'y');
    ASSERT_TRUE(v4.Send(listener.Port(), tooLong));
    ASSERT_TRUE(v4.Send(listener.Port(), exact));
    ASSERT_TRUE(v4.Send(listener.Port(), QStringLiteral("Message:Вход").toUtf8()));
    std::size_t expected = 2;
    if (HasIpv6Loopback()) {
        TUdpClient v6(AF_INET6);
        ASSERT_TRUE(v6.Send(listener.Port(), QByteArray("over v6")));
        ++expected;
    }
    ASSERT_TRUE(collector.WaitForCount(expected));
    // Every datagram sent has been read, the oversized one too: nothing more can come.
    ASSERT_TRUE(WaitUntil([&] { return listener.Read() == expected + 1; }));
    const std::vector<QByteArray> got = collector.Datagrams();
    ASSERT_EQ(got.size(), expected);
    std::set<QByteArray> unique(got.begin(), got.end());
    EXPECT_TRUE(unique.count(exact));
    EXPECT_FALSE(unique.count(tooLong));
    EXPECT_TRUE(unique.count(QStringLiteral("Message:Вход").toUtf8()));
}

TEST(UdpListener, BindsTheLoopbackAddressOnly)
{
    if (TestSockets::RunsUnderWine())
        GTEST_SKIP() << "wine keeps a port held exclusively on one loopback address from the others";
    TUdpListener listener(0, [](const QByteArray&) {});
    // Had the listener taken the wildcard address, no other address could take its port.
    TestSockets::TUdpSocket other;
    EXPECT_TRUE(other.BindIpv4(0x7F000002, listener.Port())); // 127.0.0.2
}

TEST(UdpListener, TakenPortIsAnError)
{
    TUdpListener first(0, [](const QByteArray&) {});
    EXPECT_THROW(TUdpListener(first.Port(), [](const QByteArray&) {}), std::runtime_error);
}

// A burst sent as fast as possible while delivery takes 2 ms an event loses nothing: the
// receiving thread only parses and queues.
// A listener that has been quiet for a while waits for a datagram or its stop alone, with no
// timer: it still receives at once, and its stop wakes it without handing the wake-up on.
TEST(UdpListener, AQuietListenerReceivesAndStopsAtOnce)
{
    using namespace std::chrono_literals;
    TCollector collector;
    auto listener =
        std::make_unique<TUdpListener>(0, [&](const QByteArray& datagram) { collector.Add(datagram); });
    std::this_thread::sleep_for(300ms); // past the look at a quiet socket
    TUdpClient client;
    ASSERT_TRUE(client.Send(listener->Port(), "one"));
    ASSERT_TRUE(collector.WaitForCount(1));
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the stop waited for a timer";
    EXPECT_EQ(collector.Datagrams(), std::vector<QByteArray>{"one"});
}

TEST(UdpListener, BurstWhileDispatchIsSlowLosesNothing)
{
    constexpr int kEvents = 5000;
    std::mutex lock;
    std::set<QString> delivered;
    std::condition_variable allDelivered;
    TDispatchQueue queue([&](const TMes& mes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard guard(lock);
        delivered.insert(mes.LogMessageId);
        if (delivered.size() == kEvents)
            allDelivered.notify_all();
    });
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    TUdpListener listener(0, [&](const QByteArray& datagram) {
        if (auto mes = ParseDatagram(QString::fromUtf8(datagram), ru))
            queue.Enqueue(std::move(*mes));
    });
    TUdpClient client;
    for (int i = 0; i < kEvents; ++i) {
        const QByteArray payload =
            QStringLiteral("LogMessageId:%1, DateTime:14.11.2024 13:30:00, IsKeyEvent:1, "
                           "EmployeeFullName:Иванов Иван Иванович, Message:Вход")
                .arg(i)
                .toUtf8();
        ASSERT_TRUE(client.Send(listener.Port(), payload));
    }
    std::unique_lock guard(lock);
    EXPECT_TRUE(
        allDelivered.wait_for(guard, std::chrono::seconds(60), [&] { return delivered.size() == kEvents; }))
        << "delivered " << delivered.size() << " of " << kEvents;
}

} // namespace
