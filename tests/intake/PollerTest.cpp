#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "app/BotDriver.h"
#include "intake/LogThread.h"

#include "tests/fakes/DatabaseLock.h"
#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/TestDriver.h"
#include "tests/fakes/WaitUntil.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;

const QString kStarted = QStringLiteral("Чтение событий запущено");
const QString kStopped = QStringLiteral("Чтение событий остановлено");
const QString kE1 = QStringLiteral("E0000001-0000-4000-8000-000000000001");
const QString kE2 = QStringLiteral("E0000002-0000-4000-8000-000000000002");
const QString kE3 = QStringLiteral("E0000003-0000-4000-8000-000000000003");
const QString kD1 = QStringLiteral("D0000001-0000-4000-8000-000000000001");
const QString kD4 = QStringLiteral("D0000004-0000-4000-8000-000000000004"); // has no name

bool IsReport(const TReport& report, const QString& text)
{
    return report.Obj == TobjLog && report.Status == TstProc && report.Mess == text;
}

bool IsFailure(const TReport& report)
{
    return report.Obj == TobjLog && report.Status == TstProc && report.Mess != kStarted &&
           report.Mess != kStopped;
}

std::size_t CountOf(const std::vector<TReport>& reports, bool (*match)(const TReport&))
{
    return std::size_t(std::count_if(reports.begin(), reports.end(), match));
}

// Waits until `manager` has begun `count` calls in all.
bool WaitForCalls(const TConnectionManager& manager, quint64 count)
{
    return WaitUntil([&] { return manager.Calls() >= count; });
}

// Events handed over by the poller, on its thread.
class TEventRecorder {
public:
    TlogMess Sink()
    {
        return [this](const TMes& mes) {
            {
                std::lock_guard lock(FLock);
                FEvents.push_back(mes);
            }
            FChanged.notify_all();
        };
    }
    bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, limit, [&] { return FEvents.size() >= count; });
    }
    std::vector<TMes> Events() const
    {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    QStringList Ids() const
    {
        QStringList ids;
        for (const TMes& mes : Events())
            ids << mes.LogMessageId;
        return ids;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TMes> FEvents;
};

TEST(PollerRules, TemperatureAboveTheLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::int32_t Tenths;
        double Limit;
        bool Above;
    } cases[] = {
        {375, 37.5, false}, {376, 37.5, true}, {0, 0.0, false}, // NULL reads as 0
        {0, 37.5, false},   {1, 0.0, true},    {0, -0.1, true}, {-400, nan, true}, {376, nan, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AboveTemperatureLimit(c.Tenths, c.Limit), c.Above) << c.Tenths << " against " << c.Limit;
}

TEST(PollerRules, StripBraces)
{
    const struct {
        QString Text, Stripped;
    } cases[] = {
        {QStringLiteral("{ABC}"), QStringLiteral("ABC")},
        {QStringLiteral("ABC"), QStringLiteral("B")},
        {QStringLiteral("AB"), QString()},
        {QStringLiteral("A"), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripBraces(c.Text), c.Stripped) << c.Text.toStdString();
}

// The poller alone on a fresh demo installation. Its waits are on a manual clock: it polls again
// only when the test moves the clock past its pause (NextPoll).
class PollerTest : public ::testing::Test {
protected:
    PollerTest() { FManager.Define(TConnectionDef::Sqlite(FDemo.DatabasePath())); }

    TLogThread& Start(TLogThreadTiming timing = {0ms, 30ms})
    {
        FTiming = timing;
        FThread = std::make_unique<TLogThread>(FManager, FReports.Sink(), FEvents.Sink(), timing, FClock);
        FThread->Start();
        return *FThread;
    }

    // Whether the poller waits in its pause now; it stays there until the clock moves.
    bool Paused()
    {
        return WaitUntil([&] { return FClock.Waiting() == 1; });
    }

    // Once the poller waits in its pause, moves the clock past it and waits until the poller has
    // queried again, handled what it read and paused again.
    bool NextPoll()
    {
        if (!Paused())
            return false;
        const quint64 calls = FManager.Calls();
        FClock.Advance(FTiming.PollPause);
        return WaitUntil([&] { return FManager.Calls() > calls && FClock.Waiting() == 1; });
    }

    bool WaitFor(const QString& text, std::size_t count = 1)
    {
        return FReports.WaitFor([&](const TReport& r) { return IsReport(r, text); }, count);
    }

    // Lets the poller make `polls` more queries.
    bool PollsPass(int polls)
    {
        for (int poll = 0; poll < polls; ++poll) {
            if (!NextPoll())
                return false;
        }
        return true;
    }

    void InsertLog(qint64 id, const QString& employee, const QString& device,
                   const QVariant& temperature = 366)
    {
        FDemo.Exec(
            QStringLiteral("insert into log (_id, DateTime, LogMessageType, LogMessageSubType, Message, "
                           "Details, DriverID, EmployeeID, OperatorID, AlcoholResult, AlcoholCheckState, "
                           "TemperatureResult, TemperatureCheckState) values (?, '2024-11-14 13:30:00', 1, "
                           "26, 'Вход', 'Проход разрешён', ?, ?, NULL, 0, 0, ?, 1)"),
            {id, device, employee, temperature});
    }

    TDemoInstallation FDemo;
    TManualClock FClock;
    TLogThreadTiming FTiming;
    TConnectionManager FManager;
    TReportRecorder FReports;
    TEventRecorder FEvents;
    std::unique_ptr<TLogThread> FThread;
};

TEST_F(PollerTest, HandsOverOnlyNewRowsOldestFirstAndEachOnce)
{
    // A log kept without an index on _id hands rows out in storage order, as a server may do
    // whenever it likes; the rows below are stored out of _id order.
    FDemo.Exec(QStringLiteral("alter table log rename to log_indexed"));
    FDemo.Exec(QStringLiteral("create table log as select * from log_indexed"));
    Start();
    ASSERT_TRUE(WaitFor(kStarted));
    FDemo.Exec(QStringLiteral("insert into log (_id, DriverID, EmployeeID, TemperatureResult) values "
                              "(20, ?, ?, 366), (12, ?, ?, 366), (15, ?, ?, 366), "
                              "(17, ?, ?, 366), " // device without a name: never read
                              "(18, ?, '00000000-0000-0000-0000-000000000000', 366)"), // no such employee
               {kD1, kE1, kD1, kE3, kD1, kE2, kD4, kE1, kD1});
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FEvents.WaitForCount(3));
    InsertLog(21, kE2, kD1);
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FEvents.WaitForCount(4));
    ASSERT_TRUE(PollsPass(5));
    EXPECT_EQ(FEvents.Ids().join(u',').toStdString(), "12,15,20,21");
    EXPECT_EQ(CountOf(FReports.Reports(), IsFailure), 0u);
}

TEST_F(PollerTest, RowBecomesAnEventOfItsOwnValuesOnly)
{
    FDemo.Exec(QStringLiteral("insert into Employee (_id, FullName, IsRemoved) values "
                              "('E0000006-0000-4000-8000-000000000006', 'Ким Алексей', 0)"));
    Start();
    ASSERT_TRUE(WaitFor(kStarted));
    FDemo.Exec(QStringLiteral(
                   "insert into log values (40, '2024-11-14 13:30:05', 1, 226, 'Вход', 'Лицо распознано', "
                   "'d0000001-0000-4000-8000-000000000001', ?, 'e0000002-0000-4000-8000-000000000002', "
                   "12, 2, NULL, 3)"),
               {kE1});
    FDemo.Exec(
        QStringLiteral("insert into log (_id, DateTime, DriverID, EmployeeID, TemperatureResult) values "
                       "(41, '2024-11-14 13:31:00', ?, 'E0000006-0000-4000-8000-000000000006', 381)"),
        {kD1});
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FEvents.WaitForCount(2));
    const std::vector<TMes> events = FEvents.Events();

    const TMes& first = events[0];
    EXPECT_EQ(first.LogMessageId, QStringLiteral("40"));
    EXPECT_EQ(first.DriverId, kD1);
    EXPECT_EQ(first.EmployeeId, kE1);
    EXPECT_EQ(first.OperatorId, QStringLiteral("{E0000002-0000-4000-8000-000000000002}"));
    EXPECT_EQ(first.DateTime, QDateTime(QDate(2024, 11, 14), QTime(13, 30, 5)));
    EXPECT_TRUE(first.IsKeyEvent);
    EXPECT_EQ(first.MessageType, QStringLiteral("1"));
    EXPECT_EQ(first.MessageSubType, QStringLiteral("226"));
    EXPECT_EQ(first.Message, QStringLiteral("Вход"));
    EXPECT_EQ(first.Details, QStringLiteral("Лицо распознано"));
    EXPECT_EQ(first.AlcoholResult, 12);
    EXPECT_EQ(first.AlcoholCheckState, 2);
    EXPECT_EQ(first.TemperatureResult, 0); // NULL
    EXPECT_EQ(first.TemperatureCheckState, 3);
    EXPECT_EQ(first.EmployeeFullName(), QStringLiteral("Иванов Иван Иванович"));
    EXPECT_EQ(first.SecondName, QStringLiteral("Иванович"));
    EXPECT_EQ(first.DriverName, QStringLiteral("Турникет проходной"));
    EXPECT_TRUE(first.MessFromBase);
    EXPECT_TRUE(first.Data.isEmpty());

    const TMes& second = events[1];
    EXPECT_EQ(second.LASTNAME, QStringLiteral("Ким"));
    EXPECT_EQ(second.FIRSTNAME, QStringLiteral("Алексей"));
    EXPECT_EQ(second.SecondName, QString()); // nothing left over from the row before
    EXPECT_EQ(second.Message, QString());
    EXPECT_EQ(second.OperatorId, QString());
    EXPECT_EQ(second.TemperatureResult, 381);
}

// A number beyond the 32-bit range leaves its field as if absent; narrowed, 2^32 + 366 would pass
// for a plausible 36.6 degrees.
TEST_F(PollerTest, OutOfRangeNumbersReadAsAbsent)
{
    const std::vector<std::pair<QVariant, qint32>> cases{
        {QVariant(qlonglong(4294967296LL + 366)), 0},
        {QVariant(qlonglong(-2147483649LL)), 0},
        {QVariant(1e12), 0},
        {QVariant(qlonglong(2147483647)), 2147483647},
        {QVariant(qlonglong(-2147483648LL)), std::numeric_limits<qint32>::min()},
        {QVariant(381), 381},
    };
    Start();
    ASSERT_TRUE(WaitFor(kStarted));
    qint64 id = 70;
    for (const auto& [stored, read] : cases)
        InsertLog(id++, kE1, kD1, stored);
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FEvents.WaitForCount(cases.size()));
    const std::vector<TMes> events = FEvents.Events();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(events[i].TemperatureResult, cases[i].second) << cases[i].first.toString().toStdString();
}

TEST_F(PollerTest, AnOutageIsReportedOnceUntilAPollSucceeds)
{
    Start();
    ASSERT_TRUE(WaitFor(kStarted));
    FDemo.Exec(QStringLiteral("alter table log rename to log_away"));
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FReports.WaitFor(IsFailure));
    ASSERT_TRUE(PollsPass(10)); // ten more failed polls
    std::vector<TReport> reports = FReports.Reports();
    ASSERT_EQ(CountOf(reports, IsFailure), 1u);
    const TReport failure = *std::find_if(reports.begin(), reports.end(), IsFailure);
    EXPECT_TRUE(failure.Mess.contains(QStringLiteral("no such table: log"))) << failure.Mess.toStdString();

    FDemo.Exec(QStringLiteral("alter table log_away rename to log"));
    InsertLog(50, kE1, kD1);
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(FEvents.WaitForCount(1)); // a poll succeeded
    FDemo.Exec(QStringLiteral("alter table log rename to log_away"));
    ASSERT_TRUE(NextPoll());
    EXPECT_TRUE(FReports.WaitFor(IsFailure, 2));
    EXPECT_EQ(CountOf(FReports.Reports(), [](const TReport& r) { return IsReport(r, kStarted); }), 1u);
}

TEST_F(PollerTest, AFailingStartQueryIsReportedEachTimeAndRetried)
{
    FDemo.Exec(QStringLiteral("alter table log rename to log_away"));
    Start({0ms, 50ms});
    ASSERT_TRUE(FReports.WaitFor(IsFailure));
    // Paced, not a tight loop: after each attempt the poller waits out its pause, however long the
    // clock stands still; three attempts take two pauses.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        ASSERT_TRUE(Paused());
        const quint64 calls = FManager.Calls();
        EXPECT_EQ(CountOf(FReports.Reports(), IsFailure), std::size_t(attempt - 1));
        ASSERT_TRUE(NextPoll());
        EXPECT_EQ(FManager.Calls(), calls + 1);
    }
    ASSERT_TRUE(FReports.WaitFor(IsFailure, 3));
    EXPECT_FALSE(FReports.WaitFor([](const TReport& r) { return IsReport(r, kStarted); }, 1, 0ms));

    FDemo.Exec(QStringLiteral("alter table log_away rename to log"));
    ASSERT_TRUE(NextPoll());
    ASSERT_TRUE(WaitFor(kStarted));
    InsertLog(60, kE2, kD1);
    ASSERT_TRUE(NextPoll());
    EXPECT_TRUE(FEvents.WaitForCount(1));
}

TEST_F(PollerTest, StopDuringTheFirstWaitEndsAtOnceWithTheStopReport)
{
    TLogThread& thread = Start({10s, 30ms});
    ASSERT_TRUE(Paused());
    thread.RequestStop();
    // The clock stands still: only the stop can end the wait.
    ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
    EXPECT_TRUE(thread.WaitFinished(0ms));
    EXPECT_EQ(FReports.Reports(), (std::vector<TReport>{{TobjLog, TstProc, kStopped}}));
}

// ---- through the driver ------------------------------------------------------------------------

TDriverOptions QuickPoller()
{
    TDriverOptions options = AnyFreePort();
    options.LogStartDelay = 0ms;
    options.LogPollPause = 30ms;
    options.LogStopWait = 50ms;
    return options;
}

bool StartedReport(const TReport& r) { return IsReport(r, kStarted); }
bool StoppedReport(const TReport& r) { return IsReport(r, kStopped); }

TEST(DriverPoller, StopAndRestart)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), QuickPoller());
    driver.SetLogState(recorder.Sink());
    EXPECT_FALSE(driver.LogThreadActive());

    driver.SetBdEn(true);
    EXPECT_TRUE(driver.LogThreadActive());
    EXPECT_FALSE(driver.LogThreadStart()); // one poller at a time
    ASSERT_TRUE(recorder.WaitFor(StartedReport));

    driver.SetBdEn(false);
    EXPECT_FALSE(driver.LogThreadActive());
    EXPECT_TRUE(recorder.WaitFor(StoppedReport));
    EXPECT_TRUE(driver.LogThreadStop()); // nothing to stop: still true

    EXPECT_TRUE(driver.LogThreadStart());
    EXPECT_TRUE(recorder.WaitFor(StartedReport, 2));
    driver.Destroy();
    EXPECT_EQ(CountOf(recorder.Reports(), StoppedReport), 2u);
}

// A stored "bdEn": true starts the poller with the program (at Init, as the window and the headless
// runner start the driver) once the database is connected, and not without a database.
TEST(DriverPoller, StoredSwitchStartsThePollerAtStartUp)
{
    TDemoInstallation demo;
    QDir().mkpath(demo.AppDataDir() + QStringLiteral("/KestravaPelorin"));
    QFile settings(demo.AppDataDir() + QStringLiteral("/KestravaPelorin/Config.kvf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"bdEn":true,"bdTmpLimit":37.5})");
    settings.close();
    {
        TKvBotDriver driver(QStringLiteral("KestravaPelorin"), QuickPoller());
        EXPECT_TRUE(driver.BdEn());
        driver.Init();
        driver.WaitDatabaseStart(); // the check runs off the starting thread
        EXPECT_TRUE(driver.LogThreadActive());
    }
    ASSERT_TRUE(QFile::remove(demo.ServerConfigPath()));
    TKvBotDriver withoutDatabase(QStringLiteral("KestravaPelorin"), QuickPoller());
    EXPECT_TRUE(withoutDatabase.BdEn());
    withoutDatabase.Init();
    withoutDatabase.WaitDatabaseStart();
    EXPECT_FALSE(withoutDatabase.LogThreadActive());
}

TEST(DriverPoller, RowsAreReportedWhenLogBdIsOn)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), QuickPoller());
    driver.SetLogState(recorder.Sink());
    driver.SetLogBd(true);
    driver.SetBdTmpLimit(37.5);
    driver.SetBdEn(true);
    ASSERT_TRUE(recorder.WaitFor(StartedReport));
    demo.Exec(
        QStringLiteral("insert into log (_id, DriverID, EmployeeID, Message, Details, TemperatureResult) "
                       "values (70, ?, ?, 'Вход', 'Проход разрешён', 375), (71, ?, ?, 'Вход', NULL, 376)"),
        {kD1, kE1, kD1, kE2});
    const auto received = [](const TReport& r) { return r.Obj == TobjLog && r.Status == TstRecMes; };
    ASSERT_TRUE(recorder.WaitFor(received, 2));
    std::vector<TReport> rows;
    for (const TReport& report : recorder.Reports()) {
        if (received(report))
            rows.push_back(report);
    }
    EXPECT_EQ(rows[0].Mess, QStringLiteral("Иванов Иван Иванович Турникет проходной Вход Проход разрешён"));
    EXPECT_EQ(rows[1].Mess, QStringLiteral("Петрова Анна Сергеевна Турникет проходной Вход "));
}

// The poller's own reports; the rest of the driver (the bot's stop notice) reports too at teardown.
std::vector<TReport> PollerReports(const TReportRecorder& recorder)
{
    std::vector<TReport> own;
    for (const TReport& report : recorder.Reports())
        if (report.Obj == TobjLog)
            own.push_back(report);
    return own;
}

// Destroy while the poller waits before its first query: it ends at once.
TEST(DriverPoller, DestroyWhileThePollerSleeps)
{
    TDemoInstallation demo;
    TDriverOptions options = QuickPoller();
    options.LogStartDelay = 10s;
    TReportRecorder recorder;
    auto driver = std::make_unique<TKvBotDriver>(QStringLiteral("KestravaPelorin"), options);
    driver->SetLogState(recorder.Sink());
    driver->SetBdEn(true);
    const auto begin = std::chrono::steady_clock::now();
    driver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(PollerReports(recorder), (std::vector<TReport>{{TobjLog, TstProc, kStopped}}));
}

// Destroy while the poller is inside a query that waits for a lock: LogThreadStop gives up after
// its short wait, but Destroy does not return before the poller has ended, and nothing reaches
// the driver afterwards.
TEST(DriverPoller, DestroyWhileThePollerQueries)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    auto driver = MakeTestDriver(QuickPoller(), recorder);
    driver->WaitDatabaseStart(); // from here on the poller is the only one to query
    TDatabaseLock lock(demo.DatabasePath());
    const quint64 callsBefore = driver->DMan().Calls();
    driver->SetBdEn(true);
    // The poller's first query begins after the lock was taken, so it waits for the lock.
    ASSERT_TRUE(WaitForCalls(driver->DMan(), callsBefore + 1));
    std::thread releaser([&lock] {
        std::this_thread::sleep_for(500ms);
        lock.Release();
    });
    const auto begin = std::chrono::steady_clock::now();
    driver->Destroy();
    const auto took = std::chrono::steady_clock::now() - begin;
    releaser.join();
    EXPECT_GE(took, 300ms);
    const std::size_t reportsAtDestroy = recorder.Reports().size();
    ASSERT_FALSE(PollerReports(recorder).empty());
    EXPECT_TRUE(StoppedReport(PollerReports(recorder).back()));
    driver.reset();
    const auto anyReport = [](const TReportRecorder::TReport&) { return true; };
    EXPECT_FALSE(recorder.WaitFor(anyReport, reportsAtDestroy + 1, 100ms));
    EXPECT_EQ(recorder.Reports().size(), reportsAtDestroy);
}

} // namespace
