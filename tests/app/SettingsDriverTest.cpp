/*
 * Tests that the bot driver keeps its settings in the settings file and its autostart state in a
 * desktop entry. Constructing a driver loads the file and makes its folder, Init loads it again
 * over the values in memory, and Destroy saves it. A load that fails, at construction or in Init,
 * leaves the file untouched, and any failure reaches the caller as a std::runtime_error naming the
 * path and the cause. Every test constructs TTempAppData and TTempAutostart first and keeps them
 * alive past every driver it builds.
 */
#include "app/BotDriver.h"
#include "core/Autorun.h"
#include "core/Paths.h"

#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TempAutostart.h"
#include "tests/fakes/TestDriver.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing parent folders first. ASSERT_TRUE in a void helper returns only from the
// helper, so the calling test goes on after a failed open.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A Cyrillic template, a two-line filter and a slash go through the file unchanged, stored in
// their escaped form.
TEST(SettingsDriver, SettingsSurviveARestart)
{
    TTempAppData appData;
    TTempAutostart autostart;
    {
        TKvBotDriver driver(QStringLiteral("/opt/kp/KestravaPelorin"), AnyFreePort());
        EXPECT_TRUE(QFileInfo(Paths::SettingsDir()).isDir()); // made by the first load
        driver.SetTgMessFrm(QStringLiteral("$Fn&$Ww&Вход"));
        driver.SetMessFltr(QStringLiteral("Проходная=DriversId$D1\r\nСклад=SubTypesId$26"));
        driver.SetTgId(QStringLiteral("123:ab/cd"));
        driver.SetBdTmpLimit(37.5);
        driver.SetSmsRuOnlyAdd(true);
        // The save happens here, and the inner scope ends the driver before the bytes are read, so
        // the file checked is the one this driver wrote.
        driver.Destroy();
    }
    const QByteArray bytes = ReadAll(Paths::SettingsFilePath());
    EXPECT_EQ(
        bytes,
        QByteArray(R"({"tgId":"123:ab\/cd","tgEn":false,"bdTmpLimit":37.5,"bdEn":false,)"
                   R"("tgMessFrm":"$Fn&$Ww&\u0412\u0445\u043E\u0434","smsRuId":"","smsRuEn":false,)"
                   R"("smsRuMessFrm":"","tgOnlyAdd":false,"smsRuOnlyAdd":true,"tgAdd":"","smsRuAdd":"",)"
                   R"("messFltr":"\u041F\u0440\u043E\u0445\u043E\u0434\u043D\u0430\u044F=DriversId$D1\r\n)"
                   R"(\u0421\u043A\u043B\u0430\u0434=SubTypesId$26"})"));

    // A second driver on the same folder must turn each escaped form back into the exact text that
    // was set.
    TKvBotDriver again(QStringLiteral("/opt/kp/KestravaPelorin"), AnyFreePort());
    EXPECT_EQ(again.TgMessFrm(), QStringLiteral("$Fn&$Ww&Вход"));
    EXPECT_EQ(again.MessFltr(), QStringLiteral("Проходная=DriversId$D1\r\nСклад=SubTypesId$26"));
    EXPECT_EQ(again.TgId(), QStringLiteral("123:ab/cd"));
    EXPECT_EQ(again.BdTmpLimit(), 37.5);
    EXPECT_TRUE(again.SmsRuOnlyAdd());
}

// Loading fills the settings as they are, switches included, and Init loads the file again.
TEST(SettingsDriver, LoadFillsEverySettingAndInitReloads)
{
    TTempAppData appData;
    TTempAutostart autostart;
    // The upper-case key "TgEn" is still matched, and the file holds no other text settings, so
    // those keep their defaults.
    WriteFile(Paths::SettingsFilePath(), R"({"TgEn":true,"bdEn":true,"smsRuEn":true,"tgId":"a"})");
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    EXPECT_TRUE(driver.TgEn());
    EXPECT_TRUE(driver.BdEn());
    EXPECT_TRUE(driver.SmsRuEn());

    // The in-memory change is never saved, so the following Init must replace it with the file's
    // value.
    driver.SetTgId(QStringLiteral("changed in memory"));
    WriteFile(Paths::SettingsFilePath(), R"({"tgId":"b","tgEn":false})");
    driver.Init();
    EXPECT_EQ(driver.TgId(), QStringLiteral("b"));
    EXPECT_FALSE(driver.TgEn());
    EXPECT_TRUE(driver.BdEn()); // a key the file does not hold keeps its value
}

// A driver that could not be built must not overwrite the settings it could not load.
TEST(SettingsDriver, FailedConstructionNeverWritesTheFile)
{
    TTempAppData appData;
    TTempAutostart autostart;
    // "5" is valid JSON but a lone value, which the load refuses, so the constructor throws.
    WriteFile(Paths::SettingsFilePath(), "5");
    try {
        TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
        // Reached only if the constructor returned, which the test counts as a failure.
        ADD_FAILURE() << "construction succeeded";
    } catch (const std::runtime_error& error) {
        // The file's name with the parser's complaint, in the operator's language.
        EXPECT_EQ(
            QString::fromUtf8(error.what()),
            QStringLiteral("Не удалось прочитать файл настроек %1: в нём одно значение, а не объект JSON")
                .arg(Paths::SettingsFilePath()));
    }
    // A constructor that throws runs no destructor, so nothing may have saved over the refused
    // file.
    EXPECT_EQ(ReadAll(Paths::SettingsFilePath()), QByteArray("5"));
}

// A file that fails to load in Init (edited while the program starts) is never overwritten by
// that run: the settings in memory are not what the file holds.
TEST(SettingsDriver, FailedLoadInInitNeverWritesTheFile)
{
    // Replace runs after construction has loaded the good file, so only the load inside Init meets
    // the bad one.
    struct TCase {
        const char* Why;
        std::function<void(const QString& path)> Replace;
    };
    const std::vector<TCase> cases{
        {"a single value", [](const QString& path) { WriteFile(path, "5"); }},
        {"a FIFO",
         [](const QString& path) {
             QFile::remove(path);
             // The load refuses a FIFO as not a regular file. The ASSERT returns only from this
             // lambda.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
    };
    // Each case gets its own TTempAppData and TTempAutostart, so one case's leftovers never reach
    // the next.
    for (const TCase& c : cases) {
        TTempAppData appData;
        TTempAutostart autostart;
        WriteFile(Paths::SettingsFilePath(), R"({"tgId":"kept"})");
        TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
        c.Replace(Paths::SettingsFilePath());
        EXPECT_THROW(driver.Init(), std::runtime_error) << c.Why;
        // A save that wrote a new file and renamed it over this path would change the inode, and
        // one that wrote into the FIFO would change its mode. Comparing inode, mode and size
        // catches either.
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(Paths::SettingsFilePath()).constData(), &before), 0);
        driver.Destroy(); // no save, and so no error
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(Paths::SettingsFilePath()).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.Why << ": the file was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.Why;
        EXPECT_EQ(after.st_size, before.st_size) << c.Why;
    }
}

// A setting whose stored text is not UTF-8 is named once, when the program can report it.
TEST(SettingsDriver, InvalidUtf8IsReportedAtInit)
{
    TTempAppData appData;
    TTempAutostart autostart;
    // The lone byte after "k" is not valid UTF-8, so the load marks this setting.
    WriteFile(Paths::SettingsFilePath(), "{\"smsRuId\":\"k\xE9y\"}");
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    QStringList reports;
    // Keeps only general progress reports and drops every other message the driver sends.
    driver.SetLogState([&reports](Tobj obj, TStatus status, const QString& text) {
        if (obj == TObjNone && status == TstProc)
            reports += text;
    });
    // Exactly one report is expected, so the load at construction, made before any logger was set,
    // must not be repeated here as a second report.
    driver.Init();
    // reports is declared after the driver and so is destroyed first; clearing the callback keeps
    // any later message from reaching a destroyed list.
    driver.SetLogState(nullptr);
    ASSERT_EQ(reports.size(), 1) << reports.join(u'|').toStdString();
    EXPECT_TRUE(reports.first().startsWith(QStringLiteral("Настройка smsRuId ")))
        << reports.first().toStdString();
    // The invalid byte is read as U+FFFD and kept in the setting.
    EXPECT_EQ(driver.SmsRuId(), QStringLiteral("k\uFFFDy"));
}

// Removing the settings folder after construction leaves Destroy no place to save, and it must
// throw instead of going quiet.
TEST(SettingsDriver, RemovedFolderMakesDestroyFailClearly)
{
    TTempAppData appData;
    TTempAutostart autostart;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    ASSERT_TRUE(QDir(Paths::SettingsDir()).removeRecursively());
    try {
        driver.Destroy();
        ADD_FAILURE() << "the save did not fail";
    } catch (const std::runtime_error& error) {
        // The cause comes from std::generic_category for ENOENT, so the expected text follows the
        // system's own wording.
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("Не удалось записать %1: %2")
                      .arg(Paths::SettingsFilePath(),
                           QString::fromStdString(std::generic_category().message(ENOENT))));
    }
    EXPECT_EQ(driver.UdpPort(), 0); // everything else stopped before the save
}

// Enabling writes the desktop entry, disabling removes it, and a new driver reads the state from
// whether the entry exists.
TEST(SettingsDriver, AutorunEntry)
{
    TTempAppData appData;
    TTempAutostart autostart;
    // The space in the path checks that the Exec line quotes it.
    const QString appPath = QStringLiteral("/opt/Kestrava Pelorin/KestravaPelorin");
    {
        TKvBotDriver driver(appPath, AnyFreePort());
        EXPECT_FALSE(driver.AutoLoadOnWin());
        driver.SetAutoLoadOnWin(true);
        EXPECT_TRUE(driver.AutoLoadOnWin());
        const QByteArray entry = ReadAll(autostart.EntryPath());
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nExec=\"/opt/Kestrava Pelorin/KestravaPelorin\"\n"))
            << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nType=Application\n"));
    }
    {
        TKvBotDriver driver(appPath, AnyFreePort());
        EXPECT_TRUE(driver.AutoLoadOnWin()); // read back at the next start
        driver.SetAutoLoadOnWin(false);
        EXPECT_FALSE(driver.AutoLoadOnWin());
        // Disabling must remove the entry file, not just clear the flag.
        EXPECT_FALSE(QFileInfo::exists(autostart.EntryPath()));
        driver.SetAutoLoadOnWin(false); // nothing to remove: no error
    }
    // A third driver sees no entry, so the state read back is off.
    TKvBotDriver driver(appPath, AnyFreePort());
    EXPECT_FALSE(driver.AutoLoadOnWin());

    // The autostart folder cannot be made: the error reaches the caller and the flag stays off.
    QFile::remove(autostart.EntryPath());
    QDir(QFileInfo(autostart.EntryPath()).absolutePath()).removeRecursively();
    // A regular file now stands where the autostart folder belongs, so no folder can be made
    // there.
    WriteFile(QFileInfo(autostart.EntryPath()).absolutePath(), "not a folder");
    EXPECT_THROW(driver.SetAutoLoadOnWin(true), std::runtime_error);
    EXPECT_FALSE(driver.AutoLoadOnWin());
}

TEST(SettingsDriver, ExecLineOfUnusualPaths)
{
    const std::vector<std::pair<QString, QByteArray>> cases{
        {QStringLiteral("/opt/kp/KestravaPelorin"), "Exec=\"/opt/kp/KestravaPelorin\"\n"},
        {QStringLiteral("/opt/100%/Kp"), "Exec=\"/opt/100%%/Kp\"\n"},
        {QStringLiteral("/opt/$HOME/\"q\"/`x`/a\\b"),
         "Exec=\"/opt/\\\\$HOME/\\\\\"q\\\\\"/\\\\`x\\\\`/a\\\\\\\\b\"\n"},
        {QStringLiteral("/opt/Пелорин/Kp"),
         "Exec=\"/opt/\xD0\x9F\xD0\xB5\xD0\xBB\xD0\xBE\xD1\x80\xD0\xB8\xD0\xBD/Kp\"\n"},
    };
    for (const auto& [path, line] : cases)
        EXPECT_TRUE(Autorun::DesktopEntry(path).contains(line)) << Autorun::DesktopEntry(path).toStdString();
}

} // namespace
