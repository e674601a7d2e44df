/*
 * Checks the background worker that runs posted jobs one at a time off the UI thread and hands
 * each job's completion back to the UI thread, bound to a context object. The tests cover run
 * order and thread affinity, and dropping a completion whose context was destroyed. They also
 * check that destroying the worker first runs every job already posted, and that a worker after
 * Finish ignores new posts.
 */
#include "ui/ChannelWorker.h"

#include <QCoreApplication>
#include <QThread>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

TEST(ChannelWorker, JobsRunInOrderOffTheUiThreadAndResultsComeBackOnIt)
{
    TChannelWorker worker;
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> offUiThread{true};
    QObject context;
    std::vector<int> doneOrder;
    bool doneOnUiThread = true;
    for (int i = 0; i < 50; ++i) {
        // Fifty jobs, each with a completion bound to `context`. Completions arrive through the UI
        // event loop, so doneOrder needs no lock, while order is written from the worker thread
        // under the mutex.
        worker.Post(
            [&, i] {
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    offUiThread = false;
                if (i == 0)
                    QThread::msleep(100); // a slow first job holds the later ones behind it
                std::lock_guard guard(lock);
                order.push_back(i);
            },
            &context,
            [&, i] {
                doneOnUiThread =
                    doneOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
                doneOrder.push_back(i);
            });
    }
    // qWaitFor spins the UI event loop, and that is what delivers the queued completions. Without
    // it doneOrder would never grow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return doneOrder.size() == 50; }));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[std::size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(doneOrder, expected);
    EXPECT_TRUE(offUiThread);
    EXPECT_TRUE(doneOnUiThread);
}

TEST(ChannelWorker, ResultForAContextThatIsGoneIsDropped)
{
    TChannelWorker worker;
    auto context = std::make_unique<QObject>();
    std::atomic<bool> ran{false};
    bool done = false;
    worker.Post([&] { QThread::msleep(50), ran = true; }, context.get(), [&] { done = true; });
    // The context is destroyed while the job still sleeps its 50 ms. The completion that is queued
    // later therefore targets an object that no longer exists.
    context.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }));
    // The job has ended, so its result waits in the UI thread's queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.JobsRun() == 1; }));
    // Flushes the queued completion. Because its context is gone, it must not run and done stays
    // false.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(ChannelWorker, EndRunsEveryJobAlreadyPosted)
{
    std::atomic<int> ran{0};
    {
        // The worker's destructor runs all five 20 ms jobs before it returns, so the count is 5 as
        // soon as the scope ends.
        TChannelWorker worker;
        for (int i = 0; i < 5; ++i)
            worker.Post([&] {
                QThread::msleep(20);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 5);

    TChannelWorker finished;
    // After Finish, Post neither runs the job nor blocks, so the count stays at 5.
    finished.Finish();
    finished.Post([&] { ++ran; }); // dropped: nothing runs, nothing hangs
    EXPECT_EQ(ran.load(), 5);
}

} // namespace
