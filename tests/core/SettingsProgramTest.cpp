/*
 * Runs the built program and the settings_writer helper as child processes. PELORIN_COMMON_APPDATA
 * and XDG_CONFIG_HOME point the program into a scratch folder. The tests cover a first run stopped
 * by SIGTERM, which writes the default settings with mode 0600. They check that a settings path
 * holding something other than a settings file stops the start with exit code 1 and stays as it
 * was. They kill a writer with SIGKILL at several moments, and the file must always be one whole
 * save. Finally, a save past the process's file size limit must report its error and keep the old
 * file.
 */
#include "core/SettingsFile.h"

#include "tests/core/SettingsWriterRecords.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives 0 when stat fails, which no expected mode equals.
unsigned FileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 0777) : 0u;
}

// Polls every 10 ms. Returns true as soon as the condition holds and false once the time is spent;
// the condition is always checked at least once.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// PELORIN_BIN_DIR is a string literal that the build supplies, joined here with the helper's name.
QString WriterPath() { return QStringLiteral(PELORIN_BIN_DIR "/settings_writer"); }

// The first run on an empty folder makes the settings folder, and a clean stop writes every
// setting with its default, byte for byte.
TEST(SettingsProgram, FirstRunWritesTheDefaults)
{
    QTemporaryDir scratch;
    const QString common = scratch.filePath(QStringLiteral("common"));
    ASSERT_TRUE(QDir().mkpath(common));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELORIN_COMMON_APPDATA"), common);
    // The per-user config folder also goes into the scratch folder.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin"), {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForStarted(10000));

    const QString folder = common + QStringLiteral("/KestravaPelorin");
    // Stops waiting on whichever comes first, the settings folder or the program's exit. The next
    // check then requires it to still be running, so an early crash fails with its stderr.
    const bool started = WaitUntil(
        [&] { return QFileInfo(folder).isDir() || program.state() == QProcess::NotRunning; }, 10000);
    ASSERT_TRUE(started && program.state() == QProcess::Running)
        << program.readAllStandardError().toStdString();
    // The delivery journal lives beside the settings; it is not theirs.
    const auto settingsFiles = [&] {
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        files.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("Journal.sqlite")); });
        return files;
    };
    // The folder exists, but no settings file is written until the program stops.
    EXPECT_EQ(settingsFiles(), QStringList());

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QString file = folder + QStringLiteral("/Config.kvf");
    EXPECT_EQ(ReadAll(file),
              QByteArray(R"({"tgId":"","tgEn":false,"bdTmpLimit":0,"bdEn":false,"tgMessFrm":"",)"
                         R"("smsRuId":"","smsRuEn":false,"smsRuMessFrm":"","tgOnlyAdd":false,)"
                         R"("smsRuOnlyAdd":false,"tgAdd":"","smsRuAdd":"","messFltr":""})"));
    // The settings file is readable by its owner only.
    EXPECT_EQ(FileMode(file), 0600u);
    EXPECT_EQ(settingsFiles(), QStringList{QStringLiteral("Config.kvf")});
}

// What may stand in the settings file's place besides a settings file stops the start at once with
// a clear error and exit code 1, and is left as it was.
TEST(SettingsProgram, RefusedSettingsFileStopsTheStart)
{
    struct TCase {
        const char* Why;
        std::function<void(const QString& path)> Make;
        QString Reason;
    };
    const std::vector<TCase> cases{
        {"a FIFO",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         QStringLiteral("это не обычный файл")},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         QStringLiteral("это не обычный файл")},
        {"a file over 16 MiB",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // resize makes a file of kMaxFileSize + 1 bytes without writing them.
             ASSERT_TRUE(file.resize(SettingsFile::kMaxFileSize + 1));
         },
         QStringLiteral("он больше 16 МиБ")},
    };
    for (const TCase& c : cases) {
        QTemporaryDir scratch;
        const QString common = scratch.filePath(QStringLiteral("common"));
        const QString path = common + QStringLiteral("/KestravaPelorin/Config.kvf");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        c.Make(path);
        struct stat before {};
        // lstat looks at the path itself, so the link case compares the link rather than
        // /dev/zero.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PELORIN_COMMON_APPDATA"), common);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin"), {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForStarted(10000));
        // A start that does not end by itself is killed and counted as a hang, and the loop goes
        // on with the next case.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << c.Why << ": the start hangs";
            continue;
        }
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), 1) << c.Why;
        EXPECT_TRUE(
            error.contains(QStringLiteral("Не удалось прочитать файл настроек %1: %2").arg(path, c.Reason)))
            << c.Why << ": " << error.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // The same inode and size show that the program neither replaced nor rewrote what stood
        // there.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.Why;
        EXPECT_EQ(after.st_size, before.st_size) << c.Why;
    }
}

// A writer killed at any moment leaves the old or the new file, never a part of one.
TEST(SettingsProgram, KilledWriterLeavesAWholeFile)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("Config.kvf"));
    const QByteArray first = SettingsFile::ToJson(LargeRecord(0));
    const QByteArray second = SettingsFile::ToJson(LargeRecord(1));
    SettingsFile::Save(path, LargeRecord(0));

    // Spreading the kill over several delays stops the writer at different moments of its save
    // loop.
    for (const int delayMs : {0, 3, 7, 12, 20, 35}) {
        QProcess writer;
        writer.start(WriterPath(), {QStringLiteral("loop"), path});
        // The writer's first output means it has finished at least one save.
        ASSERT_TRUE(writer.waitForReadyRead(10000)) << "the writer never saved";
        QThread::msleep(static_cast<unsigned long>(delayMs));
        writer.kill(); // SIGKILL: no clean-up of any kind
        ASSERT_TRUE(writer.waitForFinished(10000));
        const QByteArray bytes = ReadAll(path);
        // Every save writes one of the two records, so any other content would be a torn file.
        EXPECT_TRUE(bytes == first || bytes == second)
            << "after " << delayMs << " ms: " << bytes.size() << " bytes, " << bytes.left(40).toStdString();
    }
}

// A save whose write fails (here: the file size limit) reports the error and keeps the old file.
TEST(SettingsProgram, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("Config.kvf"));
    SettingsFile::Save(path, TConf{});
    const QByteArray old = ReadAll(path);

    QProcess writer;
    // In "limited" mode the writer saves under a file size limit of 65536 bytes.
    writer.start(WriterPath(), {QStringLiteral("limited"), path, QStringLiteral("65536")});
    ASSERT_TRUE(writer.waitForFinished(15000));
    const QString error = QString::fromLocal8Bit(writer.readAllStandardError());
    // The writer is expected to exit with 0 and print the save's error on stderr.
    EXPECT_EQ(writer.exitCode(), 0) << "the save did not report the failure";
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать %1: ").arg(path)))
        << error.toStdString();
    // The failed save must leave the old bytes in place and no temporary file in the folder.
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Config.kvf")});
}

} // namespace
