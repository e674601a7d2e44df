// pelorin_standins as the demo runs it: a separate process that the program's own Telegram and SMS
// clients talk to, printing one line per request, refusing a wrong key, and ending on SIGTERM.

#include "app/BotDriver.h"

#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"
#include "tests/fakes/WaitUntil.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kToken = QStringLiteral("7770002:AAH-test-token");
const QString kSmsKey = QStringLiteral("STANDIN-TEST-KEY");

// The stand-ins as a child process whose standard output the test reads line by line. fork and
// exec rather than QProcess: ThreadSanitizer follows a plain fork.
class TStandInsProcess {
public:
    // In the child, stdout is moved onto the pipe's write end, and only the read end stays in the
    // parent. If execl fails, _exit(127) ends the child without running the parent's exit handlers
    // or flushing its copied buffers.
    TStandInsProcess()
    {
        int out[2] = {-1, -1};
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        if (FPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // These std::string copies keep the C strings alive for execl. The variadic argument
            // list must end with a null pointer cast to char*.
            const std::string token = kToken.toStdString();
            const std::string key = kSmsKey.toStdString();
            ::execl(PELORIN_BIN_DIR "/pelorin_standins", "pelorin_standins", "--token", token.c_str(),
                    "--sms-key", key.c_str(), "--quiet-polls", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Because the parent's copy of the write end was closed just above, the pipe reaches end
        // of file once the child exits. ReadLine then returns nothing, and that stops ReadRest.
        FOut = out[0];
    }
    ~TStandInsProcess()
    {
        // Only a child that Terminate has not already reaped gets killed and waited for. A set
        // FExitStatus means waitpid has collected it.
        if (FPid > 0 && !FExitStatus) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FOut);
    }

    // The next whole line of output, or nothing when none comes within `timeout`.
    std::optional<QString> ReadLine(std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines already buffered are handed out first, one per call, before any poll. So
            // several lines from one read still come out separately.
            const qsizetype end = FBuffer.indexOf('\n');
            if (end >= 0) {
                const QString line = QString::fromUtf8(FBuffer.left(end));
                // This removes the line and its newline. A partial line after it stays buffered
                // for the next call.
                FBuffer.remove(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{FOut, POLLIN, 0};
            // The time left is recomputed on every pass, so a run of short reads still stops at
            // the deadline. A poll timeout or error gives nullopt.
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(FOut, chunk, sizeof chunk);
            // A return of 0 means end of file, because the child closed stdout. Either way nothing
            // is returned, not even a partial line still buffered.
            if (got <= 0)
                return std::nullopt;
            FBuffer.append(chunk, got);
        }
    }

    // Every further line until the output ends (the program has exited) or `timeout` passes.
    QStringList ReadRest(std::chrono::milliseconds timeout = 10s)
    {
        QStringList lines;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each line gets up to 1 s. A longer gap between lines ends the list even before the
            // 10 s have passed.
            const std::optional<QString> line = ReadLine(1s);
            if (!line)
                break;
            lines << *line;
        }
        return lines;
    }

    // SIGTERM, then the exit status (bounded: -1 when it has not ended within 10 s).
    int Terminate()
    {
        ::kill(FPid, SIGTERM);
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child still runs, so the wait ends on any other
        // result.
        if (!WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) != 0; }, 10s))
            return -1;
        FExitStatus = status;
        // A child ended by a signal rather than an exit gives -1, the same value as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    QByteArray FBuffer;
    // This is set only by Terminate once the child is reaped. The destructor checks it to skip the
    // kill.
    std::optional<int> FExitStatus;
};

QString ValueAfter(const QString& line, const QString& prefix)
{
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
}

TEST(StandInsProgram, ServesTheProgramsClientsPrintsEachRequestAndEndsOnSigterm)
{
    TStandInsProcess standIns;
    ASSERT_TRUE(standIns.ReadLine().has_value()); // the banner
    const QString botUrl =
        ValueAfter(standIns.ReadLine().value_or(QString()), QStringLiteral("PELORIN_TELEGRAM_API_URL="));
    const QString smsUrl =
        ValueAfter(standIns.ReadLine().value_or(QString()), QStringLiteral("PELORIN_SMS_API_URL="));
    ASSERT_TRUE(botUrl.startsWith(QLatin1String("http://127.0.0.1:"))) << botUrl.toStdString();
    ASSERT_TRUE(smsUrl.startsWith(QLatin1String("http://127.0.0.1:"))) << smsUrl.toStdString();

    {
        TTempAppData appData;
        TReportRecorder reports;
        TDriverOptions options;
        options.TelegramApiUrl = botUrl;
        options.SmsApiUrl = smsUrl;
        // The short poll interval lets getUpdates run while the test lasts. The final check
        // expects those polls to be counted.
        options.TgPollInterval = 100ms;
        const auto testDriver =
            MakeTestDriver(options, reports, QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin"));
        TKvBotDriver& driver = *testDriver;

        driver.SmsRuInit(QStringLiteral("wrong key"));
        driver.SmsRuInit(kSmsKey);
        driver.SetSmsRuId(kSmsKey);
        EXPECT_TRUE(driver.SmsRuSend(QStringLiteral("79161234567"), QStringLiteral("Вход\nвторая строка")));

        driver.TgInit(kToken);
        // The test waits for the driver's report that getMe succeeded, naming the fake bot's
        // username and id.
        EXPECT_TRUE(reports.WaitFor([](const TReportRecorder::TReport& report) {
            return report.Mess == QStringLiteral("Bot валидный %1: %2")
                                      .arg(QLatin1String(TFakeBotApi::kBotUsername))
                                      .arg(TFakeBotApi::kBotId);
        }));
        const TTgReply sent = driver.TgSendText(-100987654321, QStringLiteral("Иван \"Вход\"\n14/11"), false);
        EXPECT_TRUE(sent.Ok) << sent.Description.toStdString();
        // The balance and refusal reports come asynchronously, so the test waits for each instead
        // of checking at once.
        EXPECT_TRUE(reports.WaitFor([](const TReportRecorder::TReport& report) {
            return report.Mess == QStringLiteral("Баланс: ") + QLatin1String(TFakeSmsGateway::kBalance);
        }));
        EXPECT_TRUE(reports.WaitFor([](const TReportRecorder::TReport& report) {
            return report.Status == TstConErr && report.Mess == QStringLiteral("Неправильный api_id");
        }));
        driver.Destroy();
    }

    // Terminate comes before ReadRest because the "stopped" line is printed only at shutdown.
    // ReadRest reads until the output ends.
    EXPECT_EQ(standIns.Terminate(), 0);
    const QStringList lines = standIns.ReadRest();
    const QString bot = QStringLiteral("[stand-in Telegram] ");
    const QString sms = QStringLiteral("[stand-in SMS gateway] ");
    // Only presence is checked, not order.
    for (const QString& expected : {
             sms + QStringLiteral("/my/balance  -> refused: wrong api_id"),
             sms + QStringLiteral("/my/balance  -> balance ") + QLatin1String(TFakeSmsGateway::kBalance),
             sms + QStringLiteral(R"(/sms/send to="79161234567" msg="Вход\nвторая строка")"),
             bot + QStringLiteral("getMe"),
             bot + QStringLiteral(R"(sendMessage chat_id=-100987654321 text="Иван \"Вход\"\n14/11")"),
         })
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\nnot in\n"
                                              << lines.join('\n').toStdString();
    // The polls are counted, not printed; the count comes last, once the servers have stopped.
    EXPECT_TRUE(lines.filter(QStringLiteral("getUpdates")).size() == 1 &&
                lines.last().startsWith(QLatin1String("[stand-ins] stopped: ")) &&
                lines.last().contains(QLatin1String("getUpdates polls not shown")))
        << lines.join('\n').toStdString();
}

} // namespace
