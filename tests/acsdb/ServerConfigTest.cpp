/*
 * Tests ReadServerConfig and the driver's use of it. ReadServerConfig parses an XML file whose
 * root must be <config> in no namespace. It yields either a TServerConfig (instance, login,
 * password, SQLite file), an error text ending with the reason, or the Missing flag when the file
 * does not exist. The driver test checks that ServerCfgRead reports a missing or broken file once
 * and returns false, succeeds silently on a good file, and keeps the last good configuration after
 * a later failure.
 */
#include "acsdb/ServerConfig.h"
#include "app/BotDriver.h"

#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TReport = TReportRecorder::TReport;

// This is the message the driver reports for a missing file. For a broken file the same message is
// followed by ": <path>: line ...".
const QString kNoServerCfg =
    QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Kestrava");

// Parent folders are created and the file is truncated, so each case fully replaces the previous
// text. An ASSERT in this void helper only leaves the helper; the test goes on with the failure
// recorded.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(ServerConfig, ReadsTheFileOrSaysWhyNot)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/server.config");
    // The password uses XML entities, which must come back decoded as p&w'". The unrelated
    // ReportingServiceUrl element is ignored, so the fourth field stays empty.
    const QByteArray full = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<config>\n"
                            "  <SqlServerInstance>SRV\\KESTRAVA</SqlServerInstance>\n"
                            "  <SqlServerLogin>sa</SqlServerLogin>\n"
                            "  <SqlServerPassword>p&amp;w'\"</SqlServerPassword>\n"
                            "  <ReportingServiceUrl>http://srv/reports</ReportingServiceUrl>\n"
                            "</config>\n";
    // A case either expects a configuration or expects an error. When Error is also given, its
    // reason is checked as well; the not-well-formed and empty-file cases check only that reading
    // fails.
    const struct {
        const char* Name;
        QByteArray Text;
        std::optional<TServerConfig> Config; // empty: an error is expected
        QString Error = QString();           // what the error says, after its place
    } cases[] = {
        {"all three elements", full,
         TServerConfig{QStringLiteral("SRV\\KESTRAVA"), QStringLiteral("sa"), QStringLiteral("p&w'\""),
                       QString()}},
        {"empty password", "<config><SqlServerInstance>S</SqlServerInstance><SqlServerPassword/></config>",
         TServerConfig{QStringLiteral("S"), QString(), QString(), QString()}},
        {"absent password", "<config><SqlServerLogin>kv</SqlServerLogin></config>",
         TServerConfig{QString(), QStringLiteral("kv"), QString(), QString()}},
        {"relative SQLite file", "<config><SqliteDatabase> db/Kv.sqlite </SqliteDatabase></config>",
         TServerConfig{QString(), QString(), QString(), dir.path() + QStringLiteral("/db/Kv.sqlite")}},
        {"absolute SQLite file", "<config><SqliteDatabase>/srv/kv.sqlite</SqliteDatabase></config>",
         // On Windows a path from the root stays on the drive of server.config.
         TServerConfig{QString(), QString(), QString(),
                       QDir::cleanPath(QDir(dir.path()).absoluteFilePath(QStringLiteral("/srv/kv.sqlite")))}},
        {"empty SQLite element means SQL Server", "<config><SqliteDatabase></SqliteDatabase></config>",
         TServerConfig{}},
        {"other root", "<configuration><SqlServerLogin>sa</SqlServerLogin></configuration>", std::nullopt,
         QStringLiteral("the root element is <configuration>, not <config>")},
        {"root in a namespace", "<config xmlns=\"urn:x\"><SqlServerLogin>sa</SqlServerLogin></config>",
         std::nullopt,
         QStringLiteral(
             "the root element <config> is in the namespace \"urn:x\"; expected <config> in no namespace")},
        {"root with a prefix", "<k:config xmlns:k=\"urn:k\"/>", std::nullopt,
         QStringLiteral(
             "the root element <k:config> is in the namespace \"urn:k\"; expected <config> in no namespace")},
        {"not well-formed", "<config><SqlServerLogin>sa</SqlServerInstance></config>", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    // Every case rewrites the same path, so Missing must stay false throughout.
    for (const auto& c : cases) {
        WriteFile(path, c.Text);
        const TServerConfigRead read = ReadServerConfig(path);
        EXPECT_FALSE(read.Missing) << c.Name;
        EXPECT_EQ(read.Config, c.Config) << c.Name;
        // An error text is present exactly when no configuration is expected.
        EXPECT_EQ(read.Error.isEmpty(), c.Config.has_value()) << c.Name << ": " << read.Error.toStdString();
        if (!c.Error.isEmpty()) {
            // The reason follows a place prefix and ": ", so only the end of the text is compared.
            EXPECT_TRUE(read.Error.endsWith(QStringLiteral(": ") + c.Error))
                << c.Name << ": " << read.Error.toStdString();
        }
    }
    // A file that does not exist sets Missing instead of producing a parse error.
    EXPECT_TRUE(ReadServerConfig(dir.path() + QStringLiteral("/none.config")).Missing);
}

// Missing and unreadable files give one report each and false; a configuration read earlier stays.
TEST(ServerConfig, DriverReportsAMissingOrBrokenFileAndKeepsWhatItHad)
{
    // The temporary app-data folder starts without server.config, so the first read below has
    // nothing to find.
    TTempAppData appData;
    TReportRecorder recorder;
    const auto testDriver = MakeTestDriver(TDriverOptions(), recorder);
    TKvBotDriver& driver = *testDriver;

    EXPECT_FALSE(driver.ServerCfgRead());
    EXPECT_EQ(recorder.Reports(), (std::vector<TReport>{{TobjBase, TStNone, kNoServerCfg}}));

    const QString path = appData.Path() + QStringLiteral("/Orlimont/Kestrava/server.config");
    WriteFile(path, "<config><SqliteDatabase>kv.sqlite</SqliteDatabase></config>");
    // Clearing the recorder leaves only the reports of the next call to check.
    recorder.Clear();
    EXPECT_TRUE(driver.ServerCfgRead());
    EXPECT_TRUE(recorder.Reports().empty());

    // Truncated XML makes the read fail with a position, after a good configuration was already
    // loaded.
    WriteFile(path, "<config><SqliteDatabase>");
    EXPECT_FALSE(driver.ServerCfgRead());
    const std::vector<TReport> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Status, TStNone);
    // The report names the file and then the line of the parse error after the missing-file
    // message.
    EXPECT_TRUE(
        reports[0].Mess.startsWith(kNoServerCfg + QStringLiteral(": ") + path + QStringLiteral(": line ")))
        << reports[0].Mess.toStdString();

    // The earlier configuration is still there: BdConnect tries it (its file does not exist) instead
    // of returning false silently for want of one.
    recorder.Clear();
    EXPECT_FALSE(driver.BdConnect());
    ASSERT_EQ(recorder.Reports().size(), 1u);
    // The connection attempt on the retained configuration is what produces a TstConErr report.
    EXPECT_EQ(recorder.Reports()[0].Status, TstConErr);
}

} // namespace
