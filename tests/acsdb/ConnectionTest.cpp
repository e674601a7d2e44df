#include "acsdb/AcsDatabase.h"
#include "acsdb/ConnectionDef.h"
#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/Directory.h"
#include "app/BotDriver.h"
#include "core/StatusSink.h"

#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/FakeTdsServer.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"
#include "tests/fakes/WaitUntil.h"

#include <QDir>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;

QByteArray SqlServerConfig(const QString& instance, const QString& login, const QString& password)
{
    return (QStringLiteral("<?xml version=\"1.0\"?>\n<config>\n  <SqlServerInstance>") +
            instance.toHtmlEscaped() + QStringLiteral("</SqlServerInstance>\n  <SqlServerLogin>") +
            login.toHtmlEscaped() + QStringLiteral("</SqlServerLogin>\n  <SqlServerPassword>") +
            password.toHtmlEscaped() + QStringLiteral("</SqlServerPassword>\n</config>\n"))
        .toUtf8();
}

TEST(OdbcConnectString, ValuesThatTheParserWouldMisreadAreBraced)
{
    const struct {
        QString Value;
        QString Attribute;
    } cases[] = {
        {QStringLiteral("kv_reader"), QStringLiteral("UID=kv_reader")},
        {QString(), QStringLiteral("UID=")},
        {QStringLiteral("pa;ss"), QStringLiteral("UID={pa;ss}")},
        {QStringLiteral("a}b{c=d"), QStringLiteral("UID=a}b{c=d")},
        {QStringLiteral("{a};b}"), QStringLiteral("UID={{a}};b}}}")},
        {QStringLiteral(" lead"), QStringLiteral("UID={ lead}")},
        {QStringLiteral("HOST\\KESTRAVA"), QStringLiteral("UID=HOST\\KESTRAVA")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OdbcAttribute(QStringLiteral("UID"), c.Value), c.Attribute) << c.Value.toStdString();
}

TEST(OdbcConnectString, DefinitionFromServerConfigUsesFreeTdsAndTheFixedDatabase)
{
    const TConnectionDef def = TConnectionDef::FromServerConfig(
        {QStringLiteral("SRV\\KESTRAVA"), QStringLiteral("sa"), QStringLiteral("p;w"), QString()});
    EXPECT_EQ(def.Dialect, TSqlDialect::SqlServer);
    EXPECT_EQ(def.QtDriver, QStringLiteral("QODBC"));
    EXPECT_EQ(def.DatabaseName,
              QStringLiteral("Driver={FreeTDS};Server=SRV\\KESTRAVA;Database=KestravaDb;UID=sa;PWD={p;w};"
                             "TDS_Version=7.4;Timeout=10;"));
    EXPECT_EQ(def.ConnectOptions, QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=10;SQL_ATTR_CONNECTION_TIMEOUT=10"));
    // The limits of the manager replace the driver's own, in whole seconds, at least one.
    const TConnectionDef shorter = def.WithTimeouts(std::chrono::milliseconds(300), std::chrono::seconds(4));
    EXPECT_EQ(shorter.ConnectOptions,
              QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=1;SQL_ATTR_CONNECTION_TIMEOUT=4"));
    EXPECT_TRUE(shorter.DatabaseName.endsWith(QStringLiteral("PWD={p;w};TDS_Version=7.4;Timeout=4;")))
        << shorter.DatabaseName.toStdString();

    const TConnectionDef sqlite =
        TConnectionDef::FromServerConfig({QStringLiteral("SRV"), QStringLiteral("sa"), QString(),
                                          QStringLiteral("/data/Kestrava Db#1.sqlite")});
    EXPECT_EQ(sqlite.Dialect, TSqlDialect::Sqlite);
    EXPECT_EQ(sqlite.DatabaseName, QStringLiteral("file:///data/Kestrava%20Db%231.sqlite?mode=rw"));
}

// The definition's server, database, login and password reach SQL Server's wire through
// unixODBC and FreeTDS, and the server's refusal comes back as the connection error report.
TEST(SqlServerConnection, LoginReachesTheServerAndItsRefusalIsReported)
{
    TFakeTdsServer server;
    TTempAppData appData;
    ASSERT_TRUE(QDir().mkpath(appData.Path() + QStringLiteral("/Orlimont/Kestrava")));
    QFile config(appData.Path() + QStringLiteral("/Orlimont/Kestrava/server.config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Braced for its ";"; the login's "}" and "=" travel unbraced.
    const QString login = QStringLiteral("kv}reader=1");
    const QString password = QStringLiteral("p;a=s s ü");
    config.write(SqlServerConfig(QStringLiteral("127.0.0.1,%1").arg(server.Port()), login, password));
    config.close();

    TReportRecorder recorder;
    TStatusSink status;
    status.SetLogState(recorder.Sink());
    TAcsDatabase database(status, QString());
    ASSERT_TRUE(database.ServerCfgRead(config.fileName()));
    EXPECT_FALSE(database.BdConnect());

    const std::vector<TFakeTdsServer::TLogin> logins = server.Logins();
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.front().UserName, login);
    EXPECT_EQ(logins.front().Password, password);
    EXPECT_EQ(logins.front().Database, QStringLiteral("KestravaDb"));

    const std::vector<TReport> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Obj, TobjBase);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("ConnectionError ")))
        << reports[0].Mess.toStdString();
    EXPECT_TRUE(reports[0].Mess.contains(QString::fromUtf16(TFakeTdsServer::kRefusal)))
        << reports[0].Mess.toStdString();
}

// A server that accepts the connection and never answers: the caller waits no longer than the
// login time-out (FreeTDS keeps it with the protocol version fixed; the call's own limit backs it
// up), the outage is reported once, and the calls after it return at once.
TEST(SqlServerConnection, AServerThatNeverAnswersCostsOneLoginTimeOut)
{
    TFakeTdsServer server(TFakeTdsServer::TMode::Silent);
    TReportRecorder recorder;
    TDbLimits limits;
    limits.Login = 1s;
    limits.Command = 1s;
    TConnectionManager manager(recorder.Sink(), limits);
    manager.Define(TConnectionDef::SqlServer(QStringLiteral("127.0.0.1,%1").arg(server.Port()),
                                             QStringLiteral("kv_reader"), QStringLiteral("secret")));
    const TDirectory directory(manager, recorder.Sink());

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(directory.GetEmpPhones(QStringLiteral("E0000001-0000-4000-8000-000000000001")).isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2600ms);
    EXPECT_GE(server.Accepted(), 1);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(directory.TryEmpPhones(QStringLiteral("E0000001-0000-4000-8000-000000000001"), 500ms),
                  std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

    const std::vector<TReport> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Obj, TobjBase);
    EXPECT_EQ(reports[0].Status, TstConErr);
}

// A server that answers at first and then turns into a black hole: the lookups ran on one kept
// connection (one login); after the silence a lookup costs its caller no more than its patience,
// the outage is reported once (FreeTDS gives the statement up after its own time-out) and the
// calls after it return at once.
TEST(SqlServerConnection, AServerThatFallsSilentAfterAGoodStartCostsNoMoreThanThePatience)
{
    TFakeTdsServer server(TFakeTdsServer::TMode::Accept);
    server.Answer(QStringLiteral("from PhoneNumbers P"),
                  {{QStringLiteral("Description"), QStringLiteral("Phone")},
                   {{QStringLiteral("TgBot333"), QStringLiteral("77055550001")},
                    {QString(), QStringLiteral("77272223344")}}});
    TReportRecorder recorder;
    TDbLimits limits;
    limits.Login = 3s; // the manager's limit stays well above FreeTDS's own, even on a slow machine
    limits.Command = 1s;
    TConnectionManager manager(recorder.Sink(), limits);
    manager.Define(TConnectionDef::SqlServer(QStringLiteral("127.0.0.1,%1").arg(server.Port()),
                                             QStringLiteral("kv_reader"), QStringLiteral("secret")));
    const TDirectory directory(manager, recorder.Sink());
    const QString employee = QStringLiteral("E0000003-0000-4000-8000-000000000003");
    const QStringList phones{QStringLiteral("TgBot333=77055550001"), QStringLiteral("=77272223344")};

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(directory.GetEmpPhones(employee), phones) << i;
    EXPECT_EQ(server.Logins().size(), 1u);
    EXPECT_EQ(server.Requests().filter(QStringLiteral("from PhoneNumbers P")).size(), 3);
    EXPECT_TRUE(recorder.Reports().empty());

    server.GoSilent();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(directory.TryEmpPhones(employee, 500ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(recorder.WaitFor([](const TReport& report) { return report.Status == TstConErr; }, 1, 20s));
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(directory.TryEmpPhones(employee, 500ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    const std::vector<TReport> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Obj, TobjBase);
    EXPECT_EQ(reports[0].Status, TstConErr);
}

// The check at connect asks the catalogue after the version, on the same connection: FreeTDS
// takes the second statement only once the first one's rows are finished.
TEST(SqlServerConnection, TheCheckReportsTheVersionAndAdvisesAMissingPhoneIndex)
{
    const std::vector<TReport> version{{TobjBase, TstConNorm, QStringLiteral("Версия базы: 3.5.2.1")}};
    const struct {
        QString Indexes;
        bool Advised;
    } cases[] = {{QStringLiteral("0"), true}, {QStringLiteral("1"), false}};
    for (const auto& c : cases) {
        TFakeTdsServer server(TFakeTdsServer::TMode::Accept);
        server.Answer(QStringLiteral("FROM variables"),
                      {{QStringLiteral("name"), QStringLiteral("value")},
                       {{QStringLiteral("version"), QStringLiteral("3.5.2.1")}, {QStringLiteral("x"), {}}}});
        server.Answer(QStringLiteral("from sys.index_columns"), {{QStringLiteral("n")}, {{c.Indexes}}});
        TTempAppData appData;
        const QString configPath = appData.Path() + QStringLiteral("/server.config");
        QFile config(configPath);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(SqlServerConfig(QStringLiteral("127.0.0.1,%1").arg(server.Port()), QStringLiteral("kv"),
                                     QStringLiteral("pw")));
        config.close();

        TReportRecorder recorder;
        TStatusSink status;
        status.SetLogState(recorder.Sink());
        TAcsDatabase database(status, QString());
        ASSERT_TRUE(database.ServerCfgRead(configPath));
        EXPECT_TRUE(database.BdConnect());
        const std::vector<TReport> reports = recorder.Reports();
        ASSERT_EQ(reports.size(), c.Advised ? 2u : 1u) << c.Indexes.toStdString();
        EXPECT_EQ(reports[0], version[0]);
        if (c.Advised) {
            EXPECT_EQ(reports[1].Status, TStNone);
            EXPECT_TRUE(reports[1].Mess.endsWith(
                QStringLiteral("CREATE INDEX IX_PhoneNumbers_EmployeeId ON dbo.PhoneNumbers (EmployeeId)")))
                << reports[1].Mess.toStdString();
        }
        EXPECT_EQ(server.Requests().filter(QStringLiteral("from sys.index_columns")).size(), 1);
    }
}

// The driver starts without waiting for such a server, and stops without waiting for it either.
TEST(SqlServerConnection, TheStartAndTheStopDoNotWaitForAServerThatNeverAnswers)
{
    TFakeTdsServer server(TFakeTdsServer::TMode::Silent);
    TTempAppData appData;
    ASSERT_TRUE(QDir().mkpath(appData.Path() + QStringLiteral("/Orlimont/Kestrava")));
    QFile config(appData.Path() + QStringLiteral("/Orlimont/Kestrava/server.config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(SqlServerConfig(QStringLiteral("127.0.0.1,%1").arg(server.Port()), QStringLiteral("kv"),
                                 QStringLiteral("pw")));
    config.close();

    auto start = std::chrono::steady_clock::now();
    auto driver = std::make_unique<TKvBotDriver>(QStringLiteral("KestravaPelorin"), AnyFreePort());
    driver->Init(); // where the start's check begins
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The check is under way on its own thread, inside FreeTDS's login, once the server has taken
    // its connection.
    ASSERT_TRUE(WaitUntil([&server] { return server.Accepted() >= 1; }));
    start = std::chrono::steady_clock::now();
    driver->Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

} // namespace

namespace {

// The access-control database alone on a demo installation.
class BdConnectTest : public ::testing::Test {
protected:
    BdConnectTest() { FStatus.SetLogState(FRecorder.Sink()); }

    std::vector<TReport> Connect()
    {
        FRecorder.Clear();
        FConnected = FDatabase.ServerCfgRead(FDemo.ServerConfigPath()) && FDatabase.BdConnect();
        return FRecorder.Reports();
    }

    TDemoInstallation FDemo;
    TReportRecorder FRecorder; // outlives the database, which may still report while it stops
    TStatusSink FStatus;
    TAcsDatabase FDatabase{FStatus, QString()};
    bool FConnected = false;
};

TEST_F(BdConnectTest, ReportsTheVersionOnEveryRunAndKeepsOneConnection)
{
    const std::vector<TReport> version{{TobjBase, TstConNorm, QStringLiteral("Версия базы: 3.5.2.1")}};
    EXPECT_EQ(Connect(), version);
    EXPECT_TRUE(FConnected);
    EXPECT_EQ(Connect(), version);
    EXPECT_TRUE(FConnected);
    // Each run defines "KV" anew, so the calling thread's kept connection re-opens once per run.
    EXPECT_EQ(FDatabase.DMan().OpenConnections(), 1);
    int kept = 0;
    for (const QString& name : QSqlDatabase::connectionNames())
        kept += name.startsWith(QStringLiteral("KV")) ? 1 : 0;
    EXPECT_EQ(kept, 1);
}

// Without an index on PhoneNumbers.EmployeeId every event's phone lookup scans the table: said
// once, with the statement that mends it; the program itself leaves the schema alone.
TEST_F(BdConnectTest, AMissingPhoneIndexIsAdvisedOnceWithTheStatementToCreateIt)
{
    const std::vector<TReport> version{{TobjBase, TstConNorm, QStringLiteral("Версия базы: 3.5.2.1")}};
    EXPECT_EQ(Connect(), version); // the demo installation has the index

    FDemo.Exec(QStringLiteral("drop index PhoneNumbersEmployee"));
    const std::vector<TReport> reports = Connect();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], version[0]);
    EXPECT_EQ(reports[1].Obj, TobjBase);
    EXPECT_EQ(reports[1].Status, TStNone);
    EXPECT_TRUE(reports[1].Mess.endsWith(
        QStringLiteral("CREATE INDEX IX_PhoneNumbers_EmployeeId ON PhoneNumbers (EmployeeId)")))
        << reports[1].Mess.toStdString();
    EXPECT_EQ(Connect(), version);
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select count(*) from pragma_index_list('PhoneNumbers') L "
                                          "join pragma_index_info(L.name) I where I.name='EmployeeId'")),
              QVariant(0));
}

TEST_F(BdConnectTest, WithoutAVersionRowTheReportIsEmptyAndTheResultTrue)
{
    FDemo.Exec(QStringLiteral("delete from variables"));
    EXPECT_EQ(Connect(), (std::vector<TReport>{{TobjBase, TstConNorm, QStringLiteral("Версия базы: ")}}));
    EXPECT_TRUE(FConnected);
}

TEST_F(BdConnectTest, AMissingDatabaseFileIsAConnectionErrorAndIsNotCreated)
{
    FDemo.WriteServerConfig("<config><SqliteDatabase>missing.sqlite</SqliteDatabase></config>");
    const std::vector<TReport> reports = Connect();
    EXPECT_FALSE(FConnected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("ConnectionError ")))
        << reports[0].Mess.toStdString();
    EXPECT_FALSE(QFile::exists(FDemo.KestravaDir() + QStringLiteral("/missing.sqlite")));
}

TEST_F(BdConnectTest, ATableMissingIsAVersionQueryError)
{
    FDemo.Exec(QStringLiteral("drop table variables"));
    const std::vector<TReport> reports = Connect();
    EXPECT_FALSE(FConnected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TstConErr);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("StatementError no such table: variables")))
        << reports[0].Mess.toStdString();
}

} // namespace
