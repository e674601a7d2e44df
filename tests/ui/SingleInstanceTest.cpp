/*
 * Tests single-instance start by launching the instance_holder helper as separate processes, each
 * given a program path and a mode. A copy that stays running prints "first". A copy that finds one
 * already running prints "second" and exits with 0, and the running copy then prints "activated".
 * The tests show that mode 1 matches by file name, mode 0 by full path, and mode 7 does no check.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QString HolderPath() { return QStringLiteral(PELORIN_BIN_DIR "/instance_holder"); }

// A program file name no other test or copy uses.
QString UniqueProgram(const char* name)
{
    // The process id is in both the folder and the name, so runs of this test in different
    // processes never share a path, for example /opt/test-1234/KestravaPelorin-1234.
    return QStringLiteral("/opt/test-%1/%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(name))
        .arg(QCoreApplication::applicationPid());
}

struct THolder {
    std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
    QByteArray Output;

    // Output keeps everything read so far, so waiting again for a line that was already printed
    // returns at once. A line counts only with its newline.
    bool WaitForLine(const QByteArray& line, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!Output.contains(line + '\n') && clock.elapsed() < timeoutMs) {
            // The wait polls in 50 ms steps until the line appears or the time runs out.
            Process->waitForReadyRead(50);
            Output += Process->readAllStandardOutput();
        }
        return Output.contains(line + '\n');
    }
};

std::unique_ptr<THolder> Start(const QString& program, int mode = 1)
{
    auto holder = std::make_unique<THolder>();
    // The helper gets the program path and the mode as its two arguments.
    holder->Process->start(HolderPath(), {program, QString::number(mode)});
    EXPECT_TRUE(holder->Process->waitForStarted(5000));
    return holder;
}

// Runs a copy that must find the first: it ends with 0 within 2 s.
void ExpectSecondCopy(const QString& program, int mode = 1)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<THolder> second = Start(program, mode);
    ASSERT_TRUE(second->Process->waitForFinished(5000));
    // The second copy must find the first and exit well within 2 seconds.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(second->Process->exitCode(), 0);
    EXPECT_EQ(second->Process->readAllStandardOutput(), QByteArray("second\n"));
}

TEST(SingleInstance, SecondCopyEndsAndBringsTheFirstToTheFront)
{
    const QString program = UniqueProgram("KestravaPelorin");
    std::unique_ptr<THolder> first = Start(program);
    ASSERT_TRUE(first->WaitForLine("first"));
    ExpectSecondCopy(program);
    EXPECT_TRUE(first->WaitForLine("activated"));
    // Same file name in another folder: the same program for mode 1.
    ExpectSecondCopy(QStringLiteral("/elsewhere/") + program.section(QLatin1Char('/'), -1));

    // Another file name is another program.
    std::unique_ptr<THolder> renamed = Start(program + QStringLiteral("-copy"));
    EXPECT_TRUE(renamed->WaitForLine("first"));
    renamed->Process->kill();
    renamed->Process->waitForFinished();
    first->Process->kill();
    first->Process->waitForFinished();
}

TEST(SingleInstance, FullPathModeAndNoCheck)
{
    const QString program = UniqueProgram("KestravaPelorin");
    std::unique_ptr<THolder> first = Start(program, 0);
    ASSERT_TRUE(first->WaitForLine("first"));
    ExpectSecondCopy(program, 0);
    std::unique_ptr<THolder> elsewhere =
        Start(QStringLiteral("/elsewhere/") + program.section(QLatin1Char('/'), -1), 0);
    EXPECT_TRUE(elsewhere->WaitForLine("first"));
    // Mode 7 starts as first even while a copy with the same path is running.
    std::unique_ptr<THolder> unchecked = Start(program, 7);
    EXPECT_TRUE(unchecked->WaitForLine("first"));
    for (THolder* holder : {first.get(), elsewhere.get(), unchecked.get()}) {
        holder->Process->kill();
        holder->Process->waitForFinished();
    }
}

// A copy that was killed leaves nothing behind that blocks the next start.
TEST(SingleInstance, KilledCopyDoesNotBlockTheNextStart)
{
    const QString program = UniqueProgram("KestravaPelorin");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<THolder> first = Start(program);
        ASSERT_TRUE(first->WaitForLine("first"));
        ::kill(pid_t(first->Process->processId()), SIGKILL);
        ASSERT_TRUE(first->Process->waitForFinished(5000));
        EXPECT_EQ(first->Process->exitStatus(), QProcess::CrashExit);
    }
    std::unique_ptr<THolder> next = Start(program);
    EXPECT_TRUE(next->WaitForLine("first"));
    ExpectSecondCopy(program);
    next->Process->kill();
    next->Process->waitForFinished();
}

// Many copies started at once: exactly one stays.
TEST(SingleInstance, CopiesStartedTogetherLeaveOne)
{
    const QString program = UniqueProgram("KestravaPelorin");
    std::vector<std::unique_ptr<THolder>> copies;
    // All six copies are started without waiting for one another.
    for (int i = 0; i < 6; ++i)
        copies.push_back(Start(program));
    int firsts = 0;
    int seconds = 0;
    for (const auto& copy : copies) {
        // Copies that end within 3 s are counted as second copies. The one still running must have
        // printed "first".
        if (copy->Process->waitForFinished(3000)) {
            seconds += copy->Process->exitCode() == 0 && copy->Process->readAllStandardOutput() == "second\n";
        } else {
            firsts += copy->WaitForLine("first", 100);
        }
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(seconds, 5);
    for (const auto& copy : copies) {
        copy->Process->kill();
        copy->Process->waitForFinished();
    }
}

} // namespace
