/*
 * Tests TDispatchQueue, which hands enqueued events to a handler on one thread of its own. The
 * cases cover arrival order, Close with a drain limit that returns the count of undelivered
 * events, a handler that throws, and idle work run once per period. Timing comes from an injected
 * TManualClock and polling with WaitUntil, so the results do not depend on how fast the machine
 * runs.
 */
#include "intake/DispatchQueue.h"

#include "tests/fakes/ManualClock.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Only LogMessageId is filled, and the tests use it to tell events apart.
TMes Event(int id)
{
    TMes mes;
    mes.LogMessageId = QString::number(id);
    return mes;
}

TEST(DispatchQueue, DeliversInArrivalOrderOnOneThread)
{
    std::mutex lock;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    // The handler runs on the dispatch thread, so the mutex guards the vectors that the test reads
    // after Close.
    TDispatchQueue queue([&](const TMes& mes) {
        std::lock_guard guard(lock);
        seen.push_back(mes.LogMessageId.toInt());
        threads.push_back(std::this_thread::get_id());
    });
    for (int i = 0; i < 500; ++i)
        queue.Enqueue(Event(i));
    // Close waits up to its limit for the queue to empty and returns how many events were never
    // delivered.
    EXPECT_EQ(queue.Close(std::chrono::seconds(10)), 0u);
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    // The handler never ran on the test thread, and all 500 calls share one thread.
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 500);
}

TEST(DispatchQueue, CloseStopsAfterTheDrainLimitAndCountsTheRest)
{
    TManualClock clock;
    std::atomic<int> delivered{0};
    std::atomic<const TDispatchQueue*> self{nullptr};
    // The first event waits for the close; each takes 50 ms of the clock's time.
    TDispatchQueue queue(
        [&](const TMes&) {
            // Holding the first event until Closing() is true makes the drain limit start counting
            // from the close itself.
            EXPECT_TRUE(WaitUntil([&] { return self.load() && self.load()->Closing(); }));
            clock.Advance(50ms);
            ++delivered;
        },
        {}, 1s, clock);
    self = &queue;
    for (int i = 0; i < 100; ++i)
        queue.Enqueue(Event(i));
    // Worked example with a limit of 120 ms: events begin at clock times 0, 50 and 100 ms, each
    // advancing the clock by 50 ms. The fourth would begin at 150 ms, past the limit, so 3 are
    // delivered and 97 are left.
    const std::size_t left = queue.Close(std::chrono::milliseconds(120));
    EXPECT_EQ(left + size_t(delivered.load()), 100u);
    EXPECT_GT(left, 0u);
    EXPECT_EQ(delivered, 3) << "begun at 0, 50 and 100 ms of the drain";
    // An event enqueued after Close is dropped, so Pending stays 0.
    queue.Enqueue(Event(1000));
    EXPECT_EQ(queue.Pending(), 0u) << "a closed queue takes nothing";
}

TEST(DispatchQueue, AThrowingHandlerDoesNotStopTheQueue)
{
    std::atomic<int> delivered{0};
    // Event 1 throws, yet event 2 is still handled afterwards.
    TDispatchQueue queue([&](const TMes& mes) {
        ++delivered;
        if (mes.LogMessageId == QStringLiteral("1"))
            throw std::runtime_error("boom");
    });
    for (int i = 0; i < 3; ++i)
        queue.Enqueue(Event(i));
    queue.Close(std::chrono::seconds(5));
    EXPECT_EQ(delivered, 3);
}

// Without events the idle work runs once per period of the clock, and not before it.
TEST(DispatchQueue, IdleWorkRunsEveryPeriodWithoutEvents)
{
    TManualClock clock;
    std::atomic<int> idle{0};
    TDispatchQueue queue([](const TMes&) {}, [&] { ++idle; }, 1s, clock);
    // Waiting() reaching 1 shows that the dispatch thread is blocked on the clock, so the Advance
    // calls cannot run ahead of it.
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; })); // the dispatch thread waits
    // 999 ms is just short of the 1 s period.
    clock.Advance(999ms);
    EXPECT_EQ(idle, 0);
    clock.Advance(1ms);
    ASSERT_TRUE(WaitUntil([&] { return idle == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; })); // waiting for the next period
    clock.Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return idle == 2; }));
    // Nothing is queued, so even a 0 ms drain loses nothing. idle staying at 2 shows that Close
    // does not run the idle work once more.
    EXPECT_EQ(queue.Close(0ms), 0u);
    EXPECT_EQ(idle, 2);
}

} // namespace
