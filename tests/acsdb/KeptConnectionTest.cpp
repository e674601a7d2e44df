#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/DbOutage.h"
#include "acsdb/Directory.h"
#include "core/ThreadEnd.h"

#include "tests/fakes/DatabaseLock.h"
#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;
using TClock = std::chrono::steady_clock;

const QString kEmployee1 = QStringLiteral("E0000001-0000-4000-8000-000000000001");
const QStringList kPhonesOf1{QStringLiteral("мобильный=+77011234567")};
const TReport kRestored{TobjBase, TstConNorm, QStringLiteral("Связь восстановлена")};

TDbLimits ShortLimits()
{
    TDbLimits limits;
    limits.Login = 300ms;
    limits.Command = 300ms;
    limits.Backoff = {1000ms, 4000ms};
    return limits;
}

std::chrono::milliseconds Since(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
}

// The outage's pauses: the first after the first failure, each further one twice the last, at most
// the longest; during a pause one call is let through once it is over, the others wait for it.
TEST(DbOutage, PausesDoubleUpToTheLongestAndAreReportedOnceEachWay)
{
    TManualClock clock;
    TReportRecorder recorder;
    TDbOutage outage(recorder.Sink(), {1000ms, 4000ms}, clock);
    EXPECT_TRUE(outage.Admit());
    const std::chrono::milliseconds pauses[] = {1000ms, 2000ms, 4000ms, 4000ms};
    for (const std::chrono::milliseconds pause : pauses) {
        outage.Failed(QStringLiteral("ConnectionError down"));
        EXPECT_TRUE(outage.Active());
        clock.Advance(pause - 1ms);
        EXPECT_FALSE(outage.Admit()) << pause.count();
        clock.Advance(1ms);
        EXPECT_TRUE(outage.Admit()) << pause.count();  // the probe
        EXPECT_FALSE(outage.Admit()) << pause.count(); // the others wait for its answer
    }
    outage.Succeeded();
    EXPECT_FALSE(outage.Active());
    EXPECT_TRUE(outage.Admit());
    // A new outage starts again with the first pause.
    outage.Failed(QStringLiteral("ConnectionError down again"));
    clock.Advance(1000ms);
    EXPECT_TRUE(outage.Admit());
    EXPECT_EQ(recorder.Reports(), (std::vector<TReport>{
                                      {TobjBase, TstConErr, QStringLiteral("ConnectionError down")},
                                      kRestored,
                                      {TobjBase, TstConErr, QStringLiteral("ConnectionError down again")},
                                  }));
}

// The demo installation's directory on a manager with short limits and a clock the tests move; the
// manager's outage reports and the directory's own go to one recorder.
class KeptConnectionBase : public ::testing::Test {
protected:
    explicit KeptConnectionBase(const TDbLimits& limits)
        : FManager{FRecorder.Sink(), limits, FClock}
    {
        FManager.Define(TConnectionDef::Sqlite(FDemo.DatabasePath()));
    }

    // Moves the clock past the outage's pause.
    void WaitOutThePause() { FClock.Advance(ShortLimits().Backoff.FirstPause + 100ms); }
    // Moves the clock past a call's time limit once the caller waits for the call.
    std::thread GiveUpTheCallInTime()
    {
        return std::thread([this] {
            ASSERT_TRUE(WaitUntil([this] { return FClock.Waiting() == 1; }));
            const TDbLimits limits = ShortLimits();
            FClock.Advance(limits.Login + limits.Command + 1s);
        });
    }

    void WriteInPlace(const QByteArray& content) const
    {
        QFile file(FDemo.DatabasePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(content), content.size());
    }

    // Renames a copy of the database, changed, over the database (as a restore from a backup does).
    // False where the system does not let a file in use be replaced.
    bool ReplaceTheFileWithAChangedCopy(const QString& description) const
    {
        const QString copy = FDemo.KestravaDir() + QStringLiteral("/restored.sqlite");
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(FDemo.DatabasePath(), copy));
        {
            TDbConnection db(TConnectionDef::Sqlite(copy));
            db.Exec({{QStringLiteral("update PhoneNumbers set Description=? where EmployeeId=?")},
                     {description, kEmployee1}});
        }
        if (std::rename(QFile::encodeName(copy).constData(),
                        QFile::encodeName(FDemo.DatabasePath()).constData()) != 0) {
            // Windows keeps a file that is open from being replaced: there the case cannot arise.
            EXPECT_TRUE(errno == EACCES || errno == EEXIST) << std::strerror(errno);
            return false;
        }
        return true;
    }

    // The cases that hold on both roads alike and run on one thread from beginning to end.
    void SpoilTheFileAndMendIt();
    void LockTheFileAndFreeIt();

    TDemoInstallation FDemo;
    TReportRecorder FRecorder;
    TManualClock FClock;
    TConnectionManager FManager;
    TDirectory FDirectory{FManager, FRecorder.Sink()};
};

class KeptConnection : public KeptConnectionBase {
protected:
    KeptConnection()
        : KeptConnectionBase(ShortLimits())
    {
    }
};

// The two roads of an SQLite read: handed to the thread's worker (the main thread holds no
// TThreadEnd), or run on the calling thread itself (a thread that holds one).
enum class TRoad { Worker, Caller };

TDbLimits LimitsOf(TRoad road)
{
    TDbLimits limits = ShortLimits();
    limits.SqliteOnCaller = road == TRoad::Caller;
    return limits;
}

std::string RoadName(const ::testing::TestParamInfo<TRoad>& info)
{
    return info.param == TRoad::Worker ? "Worker" : "Caller";
}

// Every case holds on both roads alike.
class KeptConnectionRoad : public KeptConnectionBase, public ::testing::WithParamInterface<TRoad> {
protected:
    KeptConnectionRoad()
        : KeptConnectionBase(LimitsOf(GetParam()))
    {
    }

    // Runs `scenario` on a thread of the road: this one, or one that holds a TThreadEnd.
    void OnRoad(const std::function<void()>& scenario)
    {
        if (GetParam() == TRoad::Worker) {
            scenario();
            return;
        }
        std::thread([&scenario] {
            TThreadEnd threadEnd;
            scenario();
        }).join();
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, KeptConnectionRoad, ::testing::Values(TRoad::Worker, TRoad::Caller),
                         RoadName);

TEST_P(KeptConnectionRoad, ManyOperationsShareOneConnectionAndItsStatements)
{
    OnRoad([this] {
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
            ASSERT_EQ(FDirectory.FindPhones(QStringLiteral("77027654321"), {}, {}, {}, {}).size(), 1);
        }
        EXPECT_EQ(FManager.Opens(), 1);
        EXPECT_EQ(FManager.OpenConnections(), 1);
        // The kept statements let go of the file between calls: another connection may write.
        EXPECT_EQ(
            FDemo.Exec(QStringLiteral("update PhoneNumbers set Description='рабочий' where EmployeeId=?"),
                       {kEmployee1}),
            1);
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), QStringList{QStringLiteral("рабочий=+77011234567")});
    });
    EXPECT_TRUE(FRecorder.Reports().empty());
    // The caller's own reads start no worker thread.
    if (GetParam() == TRoad::Caller) {
        EXPECT_EQ(FManager.Handovers(), 0u);
    } else {
        EXPECT_EQ(FManager.Handovers(), FManager.Calls());
    }
}

// A new file renamed over the old one (as a restore from a backup does) is opened afresh instead
// of reading the old one that nobody writes any more.
TEST_P(KeptConnectionRoad, AReplacedFileIsOpenedAfresh)
{
    bool replaced = false;
    OnRoad([&] {
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        replaced = ReplaceTheFileWithAChangedCopy(QStringLiteral("из копии"));
        if (!replaced)
            return;
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), QStringList{QStringLiteral("из копии=+77011234567")});
        EXPECT_EQ(FManager.Opens(), 2);
    });
    if (!replaced)
        GTEST_SKIP() << "this system does not let a database file in use be replaced";
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// The file is not looked at on every call, but a file replaced after the first look is still seen
// once a second has passed.
TEST_P(KeptConnectionRoad, AFileReplacedLaterIsSeenWithinASecond)
{
    bool replaced = false;
    OnRoad([&] {
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1); // looked at the file
        replaced = ReplaceTheFileWithAChangedCopy(QStringLiteral("позже"));
        if (!replaced)
            return;
        FClock.Advance(1s);
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), QStringList{QStringLiteral("позже=+77011234567")});
        EXPECT_EQ(FManager.Opens(), 2);
    });
    if (!replaced)
        GTEST_SKIP() << "this system does not let a database file in use be replaced";
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// A file spoilt under an open connection: the connection is dropped, the read tried once more on a
// fresh one, and the outage reported once; once the file is whole again the next call after the
// pause gets through and says so.
TEST_P(KeptConnectionRoad, AFileSpoiltInPlaceIsAnOutageUntilItIsWholeAgain)
{
    OnRoad([this] { SpoilTheFileAndMendIt(); });
}

void KeptConnectionBase::SpoilTheFileAndMendIt()
{
    ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
    QFile file(FDemo.DatabasePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    WriteInPlace(QByteArray(4096, 'x'));
    EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
    EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
    std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("not a database"))) << reports[0].Mess.toStdString();
    EXPECT_EQ(FManager.Opens(), 2); // the retry's fresh connection

    WriteInPlace(whole);
    WaitOutThePause();
    EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
    reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], kRestored);
    EXPECT_FALSE(FManager.InOutage());
}

// A locked file costs the first call its busy time-out; the calls after it return at once during
// the pause, and nothing more is reported until the file is free again.
TEST_P(KeptConnectionRoad, ALockedFileIsOneOutageAndCallsInItReturnAtOnce)
{
    OnRoad([this] { LockTheFileAndFreeIt(); });
}

void KeptConnectionBase::LockTheFileAndFreeIt()
{
    {
        TDatabaseLock lock(FDemo.DatabasePath());
        EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
        const TClock::time_point start = TClock::now();
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
            EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), std::nullopt);
        }
        EXPECT_LT(Since(start), 200ms);
        const std::vector<TReport> reports = FRecorder.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Status, TstConErr);
        EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("locked"))) << reports[0].Mess.toStdString();
    }
    WaitOutThePause();
    EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), kPhonesOf1);
    EXPECT_EQ(FRecorder.Reports().size(), 2u);
    EXPECT_EQ(FRecorder.Reports().back(), kRestored);
}

// However long the driver keeps a call, its caller waits no longer than the call's limit; the
// connection it was stuck in is never used again, and later calls get a fresh one.
TEST_F(KeptConnection, ACallThatOverrunsIsGivenUpAndReported)
{
    ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
    const TClock::time_point start = TClock::now();
    std::thread clockMover = GiveUpTheCallInTime();
    EXPECT_THROW(FManager.Call<int>([](TDbConnection&) {
        std::this_thread::sleep_for(3s);
        return 1;
    }),
                 TDbUnavailable);
    clockMover.join();
    EXPECT_LT(Since(start), 1500ms);          // login and statement limits, and a moment of grace
    EXPECT_EQ(FManager.OpenConnections(), 1); // the stuck one still counts against the pool
    std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("did not answer within 0.6 s")))
        << reports[0].Mess.toStdString();

    WaitOutThePause();
    EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
    EXPECT_EQ(FManager.Opens(), 2);
    EXPECT_EQ(FRecorder.Reports().back(), kRestored);
}

TEST_F(KeptConnection, AStopEndsEveryWaitAtOnce)
{
    std::future<bool> gaveUp = std::async(std::launch::async, [this] {
        try {
            FManager.Call<int>([](TDbConnection&) {
                std::this_thread::sleep_for(2s);
                return 1;
            });
        } catch (const TDbUnavailable&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(WaitUntil([this] { return FClock.Waiting() == 1; })); // the caller waits for the call
    const TClock::time_point start = TClock::now();
    FManager.Shutdown();
    EXPECT_TRUE(gaveUp.get());
    EXPECT_LT(Since(start), 1500ms);
    EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// A thread's connection closes as the thread's TThreadEnd ends, before the thread is joined; a
// thread without one keeps it until it lets it go (or the manager shuts down).
TEST_P(KeptConnectionRoad, AThreadsConnectionClosesAsItsThreadEnds)
{
    for (int i = 0; i < 3; ++i) {
        std::thread([this] {
            TThreadEnd threadEnd;
            EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
            EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
            EXPECT_EQ(FManager.OpenConnections(), 1);
        }).join();
        EXPECT_EQ(FManager.OpenConnections(), 0);
    }
    EXPECT_EQ(FManager.Opens(), 3);

    std::thread([this] {
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        EXPECT_EQ(FManager.OpenConnections(), 1);
        FManager.ReleaseThisThread();
        EXPECT_EQ(FManager.OpenConnections(), 0);
    }).join();
    std::thread([this] { EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1); }).join();
    EXPECT_EQ(FManager.OpenConnections(), 1);
    FManager.Shutdown();
    EXPECT_EQ(FManager.OpenConnections(), 0);
    EXPECT_EQ(FManager.Opens(), 5);
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// A new definition is taken up by the next call, and calls between Close and Define fail.
TEST_P(KeptConnectionRoad, ACallAfterCloseFailsAndOneAfterDefineReadsTheNewFile)
{
    const QString other = FDemo.KestravaDir() + QStringLiteral("/other.sqlite");
    ASSERT_TRUE(QFile::copy(FDemo.DatabasePath(), other));
    {
        TDbConnection db(TConnectionDef::Sqlite(other));
        db.Exec({{QStringLiteral("update PhoneNumbers set Description='другой' where EmployeeId=?")},
                 {kEmployee1}});
    }
    OnRoad([&] {
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        FManager.Close();
        EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
        FManager.Define(TConnectionDef::Sqlite(other));
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), QStringList{QStringLiteral("другой=+77011234567")});
        EXPECT_EQ(FManager.Opens(), 2);
        EXPECT_EQ(FManager.OpenConnections(), 1);
    });
    const std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstProc);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("not set up"))) << reports[0].Mess.toStdString();
}

// After the stop a call returns at once, reports nothing, and the thread's connection is closed.
TEST_P(KeptConnectionRoad, ACallAfterTheStopReturnsAtOnce)
{
    OnRoad([this] {
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        FManager.Shutdown();
        const TClock::time_point start = TClock::now();
        EXPECT_TRUE(FDirectory.GetEmpPhones(kEmployee1).isEmpty());
        EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), std::nullopt);
        EXPECT_LT(Since(start), 200ms);
        EXPECT_EQ(FManager.OpenConnections(), 0);
    });
    EXPECT_TRUE(FRecorder.Reports().empty());
}

// A read whose caller has a patience of its own does not wait for a lock on the caller's thread:
// it goes on through the worker, which waits the busy time-out, and the lock is one outage.
TEST_F(KeptConnection, AnImpatientReadThatMeetsALockGoesOnThroughTheWorker)
{
    std::thread([this] {
        TThreadEnd threadEnd;
        ASSERT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), kPhonesOf1);
        EXPECT_EQ(FManager.Handovers(), 0u);
        {
            TDatabaseLock lock(FDemo.DatabasePath());
            EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), std::nullopt);
            EXPECT_EQ(FManager.Handovers(), 1u);
            EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), std::nullopt); // in the pause
        }
        WaitOutThePause();
        EXPECT_EQ(FDirectory.TryEmpPhones(kEmployee1, 1s), kPhonesOf1);
        EXPECT_EQ(FManager.Handovers(), 1u);
    }).join();
    const std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("locked"))) << reports[0].Mess.toStdString();
    EXPECT_EQ(reports[1], kRestored);
}

// A read on its caller's thread cannot be cut short, but one that took longer than a call may is
// reported as one given up would be, and its connection is not used again.
TEST_F(KeptConnection, AReadOnItsCallersThreadThatOverranCountsAsGivenUp)
{
    TDbCallOptions reading;
    reading.Retry = true;
    std::thread([&] {
        TThreadEnd threadEnd;
        ASSERT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        EXPECT_THROW(FManager.Call<int>(
                         [this](TDbConnection&) {
                             const TDbLimits limits = ShortLimits();
                             FClock.Advance(limits.Login + limits.Command + 1s);
                             return 1;
                         },
                         reading),
                     TDbUnavailable);
        EXPECT_TRUE(FManager.InOutage());
        WaitOutThePause();
        EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1), kPhonesOf1);
        EXPECT_EQ(FManager.Opens(), 2);
    }).join();
    EXPECT_EQ(FManager.Handovers(), 0u);
    const std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("did not answer within 0.6 s")))
        << reports[0].Mess.toStdString();
    EXPECT_EQ(reports[1], kRestored);
}

TEST(KeptConnectionPool, NoMoreConnectionsThanThePoolAllows)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    TDbLimits limits;
    limits.PoolSize = 2;
    TConnectionManager manager(recorder.Sink(), limits);
    manager.Define(TConnectionDef::Sqlite(demo.DatabasePath()));
    const TDirectory directory(manager, recorder.Sink());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> opened;
    std::thread other([&] {
        directory.GetEmpPhones(kEmployee1);
        opened.set_value();
        released.wait();
    });
    opened.get_future().wait();
    EXPECT_EQ(directory.GetEmpPhones(kEmployee1), kPhonesOf1);
    std::vector<QStringList> third;
    std::thread([&] { third.push_back(directory.GetEmpPhones(kEmployee1)); }).join();
    release.set_value();
    other.join();

    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(third[0].isEmpty());
    const std::vector<TReport> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstProc);
    EXPECT_TRUE(reports[0].Mess.contains(QStringLiteral("All 2 connections")))
        << reports[0].Mess.toStdString();
    EXPECT_EQ(manager.Opens(), 2);
}

// Names and markers compare without regard to letter case, as in SQL Server's usual collation.
TEST_F(KeptConnection, TextComparisonsIgnoreLetterCaseAsOnSqlServer)
{
    ASSERT_TRUE(FDirectory.SetPhoneDescription(QStringLiteral("F0000001-0000-4000-8000-000000000001"),
                                               QStringLiteral("TgBot77")));
    EXPECT_EQ(FDirectory.FindPhones({}, {}, {}, {}, QStringLiteral("TGBOT77")).size(), 1);
    EXPECT_EQ(FDirectory.FindPhones({}, {}, {}, {}, QStringLiteral("tgbot77")).size(), 1);
    FDemo.Exec(QStringLiteral("update PhoneNumbers set Number='55500AB' where _id=?"),
               {QStringLiteral("F0000003-0000-4000-8000-000000000003")});
    EXPECT_EQ(FDirectory.FindPhones(QStringLiteral("770555500ab"), {}, {}, {}, {}).size(), 1);
    EXPECT_EQ(FDirectory.GetEmpPhones(kEmployee1.toLower()),
              QStringList{QStringLiteral("TgBot77=+77011234567")});
}

} // namespace
