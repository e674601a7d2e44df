#include "ui/UiReportSink.h"

#include <QCoreApplication>
#include <QThread>

#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The window and the fakes answer through the event loop; a sanitizer build is slow.
constexpr int kWaitMs = 10000;

// Three threads report at once; every report arrives on the UI thread, in the order its thread made it.
TEST(UiReportSink, ReportsOfSeveralThreadsArriveOnTheUiThreadInPerThreadOrder)
{
    constexpr int kThreads = 3;
    constexpr int kPerThread = 300;
    std::vector<TUiReport> received;
    bool allOnUiThread = true;
    TUiReportSink sink([&](const TUiReport& report) {
        allOnUiThread = allOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        received.push_back(report);
    });
    const TLogState logState = sink.Sink();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                logState(Tobj(TobjBase + t), TstProc, QString::number(i));
        });
    logState(TobjServMes, TStStatus, QStringLiteral("from the UI thread"));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(received.empty()); // nothing is handled on the reporting thread

    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == kThreads * kPerThread + 1; }, kWaitMs));
    EXPECT_TRUE(allOnUiThread);
    std::map<Tobj, int> next;
    std::map<Tobj, QDateTime> last;
    for (const TUiReport& report : received) {
        if (report.Obj == TobjServMes)
            continue;
        EXPECT_EQ(report.Mess.toInt(), next[report.Obj]++) << int(report.Obj);
        EXPECT_GE(report.At, last[report.Obj]);
        last[report.Obj] = report.At;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[Tobj(TobjBase + t)], kPerThread);
}

// A flood of figures from two channels' threads costs the window a few calls, not one per change,
// and the last call of each channel carries its newest figures.
TEST(UiReportSink, FiguresCrossOnlyTheNewestOfEachChannel)
{
    constexpr std::size_t kChanges = 2000;
    std::map<Tobj, std::size_t> newest;
    int calls = 0;
    bool allOnUiThread = true;
    TUiReportSink sink([](const TUiReport&) {},
                       [&](Tobj channel, const TChannelFigures& figures) {
                           allOnUiThread = allOnUiThread &&
                                           QThread::currentThread() == QCoreApplication::instance()->thread();
                           ++calls;
                           newest[channel] = figures.Delivery.Delivered;
                       });
    const TFiguresState figuresState = sink.FiguresSink();
    std::vector<std::thread> threads;
    for (const Tobj channel : {TobjTg, TobjSmsru})
        threads.emplace_back([&, channel] {
            TChannelFigures figures;
            for (std::size_t i = 1; i <= kChanges; ++i) {
                figures.Delivery.Delivered = i;
                figuresState(channel, figures);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(calls, 0); // nothing is handled on the reporting threads
    ASSERT_TRUE(QTest::qWaitFor([&] { return newest[TobjTg] == kChanges && newest[TobjSmsru] == kChanges; },
                                kWaitMs));
    EXPECT_TRUE(allOnUiThread);
    EXPECT_LE(calls, 2) << "the waiting hop takes every change made before it arrives";
}

TEST(UiReportSink, TimeIsTakenWhenTheReportIsMade)
{
    std::vector<TUiReport> received;
    TUiReportSink sink([&](const TUiReport& report) { received.push_back(report); });
    const QDateTime before = QDateTime::currentDateTime();
    sink.Sink()(TobjTg, TstConErr, QStringLiteral("x"));
    QThread::msleep(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, kWaitMs));
    EXPECT_GE(received[0].At, before);
    EXPECT_LT(received[0].At, before.addMSecs(250));
}

// A driver may still report while the window is gone: nothing reaches the handler, nothing faults.
TEST(UiReportSink, ReportsAfterTheSinkIsGoneAreDropped)
{
    int handled = 0;
    auto sink = std::make_unique<TUiReportSink>([&](const TUiReport&) { ++handled; });
    const TLogState logState = sink->Sink();
    logState(TobjTg, TstProc, QStringLiteral("posted, never handled"));
    std::thread reporter([&] {
        for (int i = 0; i < 1000; ++i)
            logState(TobjTg, TstProc, QStringLiteral("racing the end"));
    });
    sink.reset();
    reporter.join();
    logState(TobjTg, TstProc, QStringLiteral("after"));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

} // namespace
