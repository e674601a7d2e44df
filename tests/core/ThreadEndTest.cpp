// Threads that come and go: what the program keeps for a thread (its database connection) is let
// go when the thread's TThreadEnd ends, and what it shares between threads (the HTTP client's
// libcurl handles) outlives them. Nothing here is kept in thread_local objects with destructors,
// which crash every thread built by mingw-w64 as it ends (GCC bug 80816); this test also runs
// under wine, so it uses nothing but the standard library, Qt and GoogleTest.

#include "core/ThreadEnd.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "delivery/HttpClient.h"
#include "tests/fakes/FakeHttpServer.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThreadEnd, RunsWhatWasAskedForAsTheThreadEndsLatestFirst)
{
    std::vector<std::string> ran;
    std::thread([&] {
        TThreadEnd threadEnd;
        EXPECT_TRUE(TThreadEnd::Held());
        EXPECT_TRUE(TThreadEnd::AtEnd([&] { ran.push_back("first"); }));
        EXPECT_TRUE(TThreadEnd::AtEnd([&] {
            ran.push_back("second");
            // Asked for while the end runs: it runs too.
            TThreadEnd::AtEnd([&] { ran.push_back("from second"); });
        }));
        EXPECT_TRUE(TThreadEnd::AtEnd([] { throw std::runtime_error("skipped"); }));
        {
            // One made within the thread's run changes nothing: the end is the thread's.
            TThreadEnd inner;
            EXPECT_TRUE(TThreadEnd::AtEnd([&] { ran.push_back("third"); }));
        }
        EXPECT_TRUE(ran.empty());
        EXPECT_TRUE(TThreadEnd::Held());
    }).join();
    const std::vector<std::string> expected{"third", "second", "from second", "first"};
    EXPECT_EQ(ran, expected);
}

TEST(ThreadEnd, AThreadWithoutOneIsNeverTold)
{
    bool ran = false;
    std::thread([&] {
        EXPECT_FALSE(TThreadEnd::Held());
        EXPECT_FALSE(TThreadEnd::AtEnd([&] { ran = true; }));
    }).join();
    EXPECT_FALSE(ran);
    // Once its TThreadEnd has ended, a thread holds none.
    std::thread([] {
        {
            TThreadEnd threadEnd;
        }
        EXPECT_FALSE(TThreadEnd::Held());
    }).join();
}

// A loopback HTTP service that answers with the port the request came from, and a small SQLite
// database, used by threads that each send, look up and end, many times over.
class ThreadsThatComeAndGo : public ::testing::Test {
protected:
    struct TOutcome {
        bool Ok = false;
        std::string Failure;
    };

    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        const QString path = FDir.filePath(QStringLiteral("threads.sqlite"));
        // An empty file is an empty database; the definition opens only a file that exists.
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
        {
            TDbConnection db(TConnectionDef::Sqlite(path));
            db.Exec({{QStringLiteral("create table Employees (Id integer primary key, Name text not null)")},
                     {}});
            for (int id = 1; id <= kEmployees; ++id)
                db.Exec({{QStringLiteral("insert into Employees (Id, Name) values (?, ?)")}, {id, Name(id)}});
        }
        FManager.Define(TConnectionDef::Sqlite(path));
    }

    static constexpr int kEmployees = 7;

    static QString Name(int id) { return QStringLiteral("Сотрудник %1").arg(id); }

    // What a short-lived thread does: two requests and two lookups, then it ends. The two lookups
    // must share the thread's kept connection, and so must the two requests when `alone` (with
    // other threads about, the pair a thread used may be taken by another between its requests).
    TOutcome Work(int n, bool alone)
    {
        TThreadEnd threadEnd;
        TDbCallOptions lookup;
        lookup.Retry = true;
        int ports[2] = {};
        for (int& port : ports) {
            const QString value = QStringLiteral("поток %1").arg(n);
            const THttpResponse response =
                FClient.Execute(THttpRequest::FormPost(FServer.BaseUrl(), {{QStringLiteral("v"), value}}));
            if (!response.Responded || response.Status != 200)
                return {false, "no answer: " + response.Failure.toStdString()};
            const QList<QByteArray> parts = response.Body.split(' ');
            if (parts.size() != 2 || parts[1] != THttpClient::FormEncode({{QStringLiteral("v"), value}}))
                return {false, "another answer: " + response.Body.toStdString()};
            port = parts[0].toInt();
        }
        if (alone && ports[0] != ports[1])
            return {false, "a thread's two requests went over two connections"};
        const int opensBefore = FManager.Opens();
        for (int round = 0; round < 2; ++round) {
            const int id = (n + round) % kEmployees + 1;
            const QString name = FManager.Call<QString>(
                [id](TDbConnection& db) {
                    QSqlQuery& query =
                        db.Exec({{QStringLiteral("select Name from Employees where Id = ?")}, {id}});
                    QString found;
                    if (query.next())
                        found = query.value(0).toString();
                    TDbConnection::CheckFetch(query);
                    return found;
                },
                lookup);
            if (name != Name(id))
                return {false, "lookup of " + std::to_string(id) + " gave " + name.toStdString()};
        }
        // Only meaningful when no other thread opens meanwhile; the callers that run alone check it.
        FOpensOfLastThread = FManager.Opens() - opensBefore;
        return {true, {}};
    }

    // Runs `count` threads at once and waits for them; every one must have succeeded.
    void RunAtOnce(int count, int& next)
    {
        std::vector<TOutcome> outcomes(size_t(count), TOutcome{});
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back(
                [this, i, n = next++, count, &outcomes] { outcomes[size_t(i)] = Work(n, count == 1); });
        for (std::thread& thread : threads)
            thread.join();
        for (const TOutcome& outcome : outcomes)
            EXPECT_TRUE(outcome.Ok) << outcome.Failure;
    }

    std::set<int> Ports() const
    {
        std::lock_guard hold(FLock);
        return FPorts;
    }

    QTemporaryDir FDir;
    mutable std::mutex FLock;
    std::set<int> FPorts;
    TFakeHttpServer FServer{[this](const TFakeHttpServer::TRequest& request) {
        {
            std::lock_guard hold(FLock);
            FPorts.insert(request.RemotePort);
        }
        return TFakeHttpServer::TResponse{200, QByteArray::number(request.RemotePort) + ' ' + request.Body,
                                          "text/plain"};
    }};
    THttpClient FClient;
    TConnectionManager FManager;
    std::atomic<int> FOpensOfLastThread{0};
};

TEST_F(ThreadsThatComeAndGo, OneAfterAnotherEachReleasesItsConnectionAndTheyShareOneHttpConnection)
{
    constexpr int kThreads = 120;
    int next = 0;
    for (int i = 0; i < kThreads; ++i) {
        RunAtOnce(1, next);
        // The thread's kept connection served both its lookups and closed as the thread ended; the
        // client kept its one pair for the next thread.
        ASSERT_EQ(FOpensOfLastThread, 1) << "thread " << i;
        ASSERT_EQ(FManager.OpenConnections(), 0) << "thread " << i;
        ASSERT_EQ(FClient.Pairs(), 1u) << "thread " << i;
    }
    EXPECT_EQ(FManager.Opens(), kThreads);
    EXPECT_FALSE(FManager.InOutage());
    // The connection outlives the threads: far fewer connections than threads (the service closes
    // one kept idle for a second, which a slow machine may reach now and then).
    EXPECT_LT(Ports().size(), size_t(kThreads / 10));
}

TEST_F(ThreadsThatComeAndGo, SeveralAtOnceKeepNoMoreThanTheyNeeded)
{
    constexpr int kRounds = 25;
    constexpr int kAtOnce = 4;
    int next = 0;
    for (int round = 0; round < kRounds; ++round) {
        RunAtOnce(kAtOnce, next);
        ASSERT_EQ(FManager.OpenConnections(), 0) << "round " << round;
        ASSERT_LE(FClient.Pairs(), size_t(kAtOnce)) << "round " << round;
    }
    // Threads alone again after all that: one pair is enough and the others stay free.
    RunAtOnce(1, next);
    EXPECT_LE(FClient.Pairs(), size_t(kAtOnce));
    EXPECT_EQ(FManager.OpenConnections(), 0);
    EXPECT_EQ(FManager.Opens(), kRounds * kAtOnce + 1);
    EXPECT_LE(Ports().size(), size_t(kRounds * kAtOnce / 4));
}

} // namespace
