/*
 * Runs the built program as a separate process and checks it from outside. Without any display
 * variable it must print an error naming "no display" and "--headless" and exit with code 1. With
 * the offscreen platform, a second copy of a renamed program file must end with code 0 within two
 * seconds while the first keeps running. SIGTERM or SIGINT must then end the first normally with
 * code 0, write its settings file and free UDP port 5014. WaitUntil and PortTaken poll and probe
 * from outside the program.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString ProgramPath() { return QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin"); }

// Polls every 20 ms until done holds or timeoutMs passes, then asks done once more, so a condition
// that turned true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QThread::msleep(20);
    return done();
}

bool PortTaken(quint16 port)
{
    // A port counts as taken when a fresh socket cannot bind it on localhost; the probe is closed
    // again when it goes out of scope.
    QUdpSocket probe;
    return !probe.bind(QHostAddress::LocalHost, port);
}

TEST(WindowedProgram, WithoutADisplayItSaysSoAndEnds)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These are the same three variables the POSIX display check reads, so with all three gone the
    // program finds no named display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    program.setProcessEnvironment(environment);
    program.start(ProgramPath(), {});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString error = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("no display"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("--headless"))) << error.toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

// The program with its window (drawn offscreen): a second copy hands over and ends, and a stop
// signal closes the window as the operator would, saving the settings.
TEST(WindowedProgram, SecondCopyEndsAndStopSignalSavesTheSettings)
{
    // The whole scenario runs once per signal, each time in a fresh scratch directory, so every
    // run starts without a settings file.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir scratch;
        // A file name of its own, so that no other copy of the program on this machine is found.
        const QString program = scratch.filePath(
            QStringLiteral("KestravaPelorin-test-%1").arg(QCoreApplication::applicationPid()));
        ASSERT_TRUE(QFile::copy(ProgramPath(), program));
        const QString common = scratch.filePath(QStringLiteral("common"));
        ASSERT_TRUE(QDir().mkpath(common));
        // The settings land under the common app-data folder that PELORIN_COMMON_APPDATA points
        // into the scratch directory.
        const QString settings = common + QStringLiteral("/KestravaPelorin/Config.kvf");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PELORIN_COMMON_APPDATA"), common);
        // Points per-user configuration into the scratch directory as well.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program, {});
        ASSERT_TRUE(first.waitForStarted(10000));
        // The window creates the driver, which opens the datagram port, after taking the marker.
        ASSERT_TRUE(WaitUntil([] { return PortTaken(5014); }, 10000));

        QProcess second;
        second.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        second.start(program, {});
        ASSERT_TRUE(second.waitForFinished(5000));
        // The handover must be quick: waitForFinished allows 5000 ms, but anything from 2000 ms on
        // fails.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(first.state(), QProcess::Running);
        // Neither the second copy nor the still-running first has written settings yet; they
        // appear only when the first ends.
        EXPECT_FALSE(QFile::exists(settings));

        ::kill(pid_t(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(20000));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        EXPECT_TRUE(QFile::exists(settings));
        // A free port after the exit shows that the driver let go of it.
        EXPECT_FALSE(PortTaken(5014));
    }
}

} // namespace
