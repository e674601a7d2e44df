// KestravaPelorin --headless as a careless world runs it: report lines with control characters,
// readers that stall or go away, SIGHUP.

#include "tests/fakes/ChildProcess.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeTdsServer.h"
#include "tests/fakes/LoopbackSender.h"
#include "tests/fakes/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kProgram = QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin");

constexpr quint16 kPort = 5014;

void SendDatagram(const QByteArray& text) { SendLoopbackDatagram(kPort, text); }

// The bytes waiting in the receive queue of the program's socket on 127.0.0.1:port, as the kernel
// counts them (/proc/net/udp); nullopt when no such socket is open.
std::optional<long> ReceiveQueue(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue ...
        if (fields.size() > 4 && fields[1] == local)
            return fields[4].mid(fields[4].indexOf(':') + 1).toLong(nullptr, 16);
    }
    return std::nullopt;
}

// Until the program has taken every datagram sent so far from its socket (and so reported all but
// the one it may still be handling).
bool AllDatagramsTaken()
{
    return WaitUntil([] { return ReceiveQueue(kPort) == 0L; });
}

// About 14 MB of report lines, far more than the program buffers (4 MiB) and a pipe holds, paced
// so that the kernel's receive buffer keeps up also with a slow (sanitizer) build.
void SendReportFlood()
{
    const QByteArray big = "Details:" + QByteArray(7000, 'x');
    for (int i = 0; i < 2000; ++i) {
        SendDatagram(big);
        if (i % 5 == 0)
            std::this_thread::sleep_for(1ms);
    }
}

// The program on a fresh settings folder (or the one given), started with --headless --log-udp.
class HeadlessRun {
public:
    explicit HeadlessRun(const QString& common = QString(),
                         const TChildProcess::TEnvironment& environment = {})
        : FProgram(
              kProgram, {QStringLiteral("--headless"), QStringLiteral("--log-udp")},
              Environment(common.isEmpty() ? FDir.filePath(QStringLiteral("common")) : common, environment))
    {
    }

    TChildProcess& Program() { return FProgram; }

    // The start is over once Init has reported (the missing server configuration).
    bool WaitUntilStarted()
    {
        return FProgram.ReadUntil([](const QByteArray& out) { return out.contains('\n'); }, 10s);
    }

    // Sends until the program reports a datagram holding `marker` (it may still be starting).
    bool SendUntilReported(const QByteArray& text, const QByteArray& marker, int attempts = 50)
    {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            SendDatagram(text);
            if (FProgram.ReadUntil([&](const QByteArray& out) { return out.contains(marker); }, 200ms))
                return true;
        }
        return false;
    }

    bool SettingsSaved() const
    {
        return QFileInfo(FDir.filePath(QStringLiteral("common/KestravaPelorin/Config.kvf"))).isFile();
    }

private:
    TChildProcess::TEnvironment Environment(const QString& common,
                                            TChildProcess::TEnvironment environment) const
    {
        environment[QStringLiteral("PELORIN_COMMON_APPDATA")] = common;
        environment[QStringLiteral("XDG_CONFIG_HOME")] = FDir.filePath(QStringLiteral("config"));
        return environment;
    }

    QTemporaryDir FDir; // first: the program's environment names it
    TChildProcess FProgram;
};

// Another address on the loopback interface stands for another host whose datagrams reach
// 127.0.0.1 (route_localnet). Needs CAP_NET_ADMIN, as in the tests' own network namespace.
class TForeignAddress {
public:
    static constexpr const char* kAddress = "10.9.8.7";

    TForeignAddress()
    {
        FAdded = RunIp({QStringLiteral("addr"), QStringLiteral("add"), Cidr(), QStringLiteral("dev"),
                        QStringLiteral("lo")});
    }
    ~TForeignAddress()
    {
        if (FAdded)
            RunIp({QStringLiteral("addr"), QStringLiteral("del"), Cidr(), QStringLiteral("dev"),
                   QStringLiteral("lo")});
    }
    TForeignAddress(const TForeignAddress&) = delete;
    TForeignAddress& operator=(const TForeignAddress&) = delete;

    bool Added() const { return FAdded; }

    static void Send(const QByteArray& text)
    {
        TLoopbackSender(kPort, QString::fromLatin1(kAddress)).Send(text);
    }

private:
    static QString Cidr() { return QString::fromLatin1(kAddress) + QStringLiteral("/32"); }
    static bool RunIp(const QStringList& arguments)
    {
        QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (ip.isEmpty())
            ip = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (ip.isEmpty())
            return false;
        TChildProcess process(ip, arguments);
        return process.Started() && process.WaitForExit(5s) == 0;
    }

    bool FAdded = false;
};

// A datagram from an address that is not a loopback one is dropped and said; one from the
// loopback address still goes through.
TEST(HeadlessProgram, DatagramsFromAnotherHostAreDropped)
{
    TForeignAddress foreign;
    if (!foreign.Added())
        GTEST_SKIP() << "cannot add an address to the loopback interface (needs CAP_NET_ADMIN)";
    HeadlessRun run;
    ASSERT_TRUE(run.WaitUntilStarted()) << run.Program().ErrorOutput().toStdString();
    TForeignAddress::Send("Message:from afar, DateTime:14.11.2024 10:00, IsKeyEvent:1");
    TForeignAddress::Send("Message:from afar, DateTime:14.11.2024 10:00, IsKeyEvent:1");
    ASSERT_TRUE(run.SendUntilReported("Message:from here", "from here"));
    ASSERT_TRUE(run.Program().ReadUntil(
        [](const QByteArray& out) { return out.contains("\tTobjServMes\tTstProc\tОтброшено датаграмм"); },
        5s));
    const QString output = QString::fromUtf8(run.Program().Output());
    EXPECT_FALSE(output.contains(QStringLiteral("from afar"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral(
        "\tTobjServMes\tTstProc\tОтброшено датаграмм не с локального адреса: 2 (последняя от 10.9.8.7)\n")))
        << output.toStdString();
    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().WaitForExit(20s), 0);
}

// Control characters of a datagram reach the operator's terminal only as escapes.
TEST(HeadlessProgram, ControlCharactersAreEscaped)
{
    HeadlessRun run;
    ASSERT_TRUE(run.Program().Started());
    ASSERT_TRUE(run.SendUntilReported("Details:\x1B[31mred\x07\x01|\x1F\x7F\\\t", "red"))
        << run.Program().ErrorOutput().toStdString();
    const QString output = QString::fromUtf8(run.Program().Output());
    static const QRegularExpression line(QStringLiteral("\tTobjServMes\tTstRecMes\t(Details:[^\n]*)\n"));
    const QRegularExpressionMatch match = line.match(output);
    ASSERT_TRUE(match.hasMatch()) << output.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("Details:\\x1B[31mred\\x07\\x01|\\x1F\x7F\\\\\\t"));
    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().WaitForExit(20s), 0);
}

// However the reader of standard output behaves and whichever stop signal comes, the program
// stops cleanly: exit code 0, settings saved.
TEST(HeadlessProgram, StopsCleanlyWhateverTheReaderDoes)
{
    struct TCase {
        const char* Why;
        std::function<void(HeadlessRun&)> Act;
        int Signal;
    };
    const std::vector<TCase> cases{
        {"SIGHUP, as when the terminal closes", [](HeadlessRun&) {}, SIGHUP},
        {"the reader goes away, reports follow",
         [](HeadlessRun& run) {
             run.Program().CloseOutput();
             for (int i = 0; i < 20; ++i)
                 SendDatagram("Message:after the reader left");
             // Their reports meet the closed output.
             ASSERT_TRUE(AllDatagramsTaken());
         },
         SIGTERM},
        {"the reader stalls with megabytes of reports pending", [](HeadlessRun&) { SendReportFlood(); },
         SIGTERM},
    };
    for (const TCase& c : cases) {
        HeadlessRun run;
        ASSERT_TRUE(run.WaitUntilStarted()) << c.Why << ": " << run.Program().ErrorOutput().toStdString();
        c.Act(run);
        const auto stopAt = std::chrono::steady_clock::now();
        run.Program().Signal(c.Signal);
        // Standard output stays unread: the stop must not wait for a reader.
        const std::optional<int> exit = run.Program().WaitForExit(16s, TChildProcess::TOutput::LeaveUnread);
        EXPECT_EQ(exit, 0) << c.Why << ": " << run.Program().ErrorOutput().toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 16s) << c.Why;
        EXPECT_TRUE(run.SettingsSaved()) << c.Why;
    }
}

// A database server that never answers, from the start or after a good start with the lookup of
// an event stuck in it (FreeTDS would wait there 20 s: twice its 10 s statement time-out): SIGTERM
// still ends the program cleanly within its 16 s.
TEST(HeadlessProgram, StopsInTimeWhenTheDatabaseServerNeverAnswers)
{
    struct TCase {
        const char* Why;
        TFakeTdsServer::TMode Mode;
    };
    const TCase cases[] = {{"silent from the start", TFakeTdsServer::TMode::Silent},
                           {"silent after a good start", TFakeTdsServer::TMode::Accept}};
    const QString phoneLookup = QStringLiteral("from PhoneNumbers P");
    for (const TCase& c : cases) {
        TFakeTdsServer server(c.Mode);
        server.Answer(QStringLiteral("FROM variables"),
                      {{QStringLiteral("name"), QStringLiteral("value")},
                       {{QStringLiteral("version"), QStringLiteral("3.5.2.1")}}});
        server.GoSilentAt(phoneLookup);
        QTemporaryDir common;
        const QString kestrava = common.filePath(QStringLiteral("Orlimont/Kestrava"));
        ASSERT_TRUE(QDir().mkpath(kestrava));
        QFile config(kestrava + QStringLiteral("/server.config"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<config>\n"
                                    "  <SqlServerInstance>127.0.0.1,%1</SqlServerInstance>\n"
                                    "  <SqlServerLogin>kv_reader</SqlServerLogin>\n"
                                    "  <SqlServerPassword>secret</SqlServerPassword>\n</config>\n")
                         .arg(server.Port())
                         .toUtf8());
        config.close();

        HeadlessRun run(common.path());
        ASSERT_TRUE(run.Program().Started()) << c.Why;
        if (c.Mode == TFakeTdsServer::TMode::Accept) {
            ASSERT_TRUE(run.Program().ReadUntil(
                [](const QByteArray& out) { return out.contains("Версия базы: 3.5.2.1"); }, 20s))
                << c.Why << ": " << run.Program().ErrorOutput().toStdString();
        }
        ASSERT_TRUE(run.SendUntilReported("DateTime:14.11.2024 13:30:00, IsKeyEvent:1, "
                                          "EmployeeId:{E0000003-0000-4000-8000-000000000003}, Message:stuck",
                                          "stuck"))
            << c.Why;
        // The event's lookup (and, on a server silent from the start, the start's check) is inside
        // FreeTDS now.
        const auto stuck = [&] {
            return c.Mode == TFakeTdsServer::TMode::Silent
                       ? server.Accepted() >= 2
                       : !server.Requests().filter(phoneLookup, Qt::CaseInsensitive).isEmpty();
        };
        ASSERT_TRUE(WaitUntil(stuck)) << c.Why << ": " << run.Program().Output().toStdString();

        const auto stopAt = std::chrono::steady_clock::now();
        run.Program().Signal(SIGTERM);
        const std::optional<int> exit = run.Program().WaitForExit(16s);
        EXPECT_EQ(exit, 0) << c.Why << ": " << run.Program().ErrorOutput().toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 16s) << c.Why;
        EXPECT_TRUE(QFileInfo(common.filePath(QStringLiteral("KestravaPelorin/Config.kvf"))).isFile())
            << c.Why;
    }
}

// Lines the stalled reader could not take are dropped, not waited for; once it reads again, the
// number dropped is said once, before the lines that came after.
TEST(HeadlessProgram, StalledReaderLosesLinesThatAreCounted)
{
    HeadlessRun run;
    ASSERT_TRUE(run.WaitUntilStarted()) << run.Program().ErrorOutput().toStdString();
    SendReportFlood();
    ASSERT_TRUE(AllDatagramsTaken()); // the receiving thread has reported all it received
    run.Program().ReadFor(2s);        // the backlog drains
    // A slow (sanitizer) build may still be working through the flood.
    ASSERT_TRUE(run.SendUntilReported("Message:after the stall", "after the stall", 200));
    const QString output = QString::fromUtf8(run.Program().Output());
    static const QRegularExpression note(QStringLiteral(
        "\tTObjNone\tTstProc\tСтрок отчёта не выведено \\(стандартный вывод не принимал их\\): (\\d+)\n"));
    QRegularExpressionMatchIterator notes = note.globalMatch(output);
    ASSERT_TRUE(notes.hasNext()) << output.right(500).toStdString();
    const QRegularExpressionMatch first = notes.next();
    EXPECT_GT(first.captured(1).toInt(), 0);
    // A reader that falls behind again (a slow build of this test) makes another note; each one
    // stands between lines, never twice in a row.
    while (notes.hasNext())
        EXPECT_GT(notes.next().captured(1).toInt(), 0);
    EXPECT_FALSE(output.contains(QRegularExpression(
        note.pattern() + QStringLiteral("[^\t]*\tTObjNone\tTstProc\tСтрок отчёта не выведено"))));
    EXPECT_GT(output.lastIndexOf(QStringLiteral("after the stall")), first.capturedStart());
    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().WaitForExit(20s), 0);
}

} // namespace

namespace {

// A command handled just before a stop is not handled again by a start within the updates'
// lifetime: the stop confirms the handled updates to Telegram.
TEST(HeadlessProgram, RestartDoesNotAnswerTheLastCommandAgain)
{
    TFakeBotApi telegram;
    QTemporaryDir common;
    const QString folder = common.filePath(QStringLiteral("KestravaPelorin"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile settings(folder + QStringLiteral("/Config.kvf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral(R"({"tgId":"%1","tgEn":true})").arg(telegram.Token()).toUtf8());
    settings.close();
    const TChildProcess::TEnvironment environment{
        {QStringLiteral("PELORIN_TELEGRAM_API_URL"), telegram.BaseUrl()}};

    const qint64 update = telegram.QueueUpdate(
        QStringLiteral("message"),
        TFakeBotApi::Message(42, TFakeBotApi::User(42, QStringLiteral("Иван")), QStringLiteral("/help")));
    {
        HeadlessRun first(common.path(), environment);
        ASSERT_TRUE(telegram.WaitForRequests(QStringLiteral("sendMessage"), 1, 10s))
            << first.Program().ErrorOutput().toStdString();
        first.Program().Signal(SIGTERM);
        ASSERT_EQ(first.Program().WaitForExit(20s), 0);
    }
    const std::vector<TFakeBotApi::TRequest> polls = telegram.Requests(QStringLiteral("getUpdates"));
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().Params.value(QStringLiteral("offset")).toVariant().toLongLong(), update + 1)
        << "the stop confirms the handled update";

    HeadlessRun second(common.path(), environment);
    const std::size_t pollsBefore = telegram.Requests(QStringLiteral("getUpdates")).size();
    ASSERT_TRUE(telegram.WaitForRequests(QStringLiteral("getUpdates"), pollsBefore + 2, 10s));
    EXPECT_EQ(telegram.Requests(QStringLiteral("sendMessage")).size(), 1u) << "/help answered again";
    second.Program().Signal(SIGTERM);
    EXPECT_EQ(second.Program().WaitForExit(20s), 0);
}

} // namespace

namespace {

// The journal on the real program: a crash, a stop and a damaged file, against the Bot API's
// stand-in. Each event goes to one chat, its text its Message.

const QByteArray kUdpLine = "\tTobjServMes\tTstRecMes\t";

class JournalledRun : public ::testing::Test {
protected:
    JournalledRun()
    {
        const QString folder = FCommon.filePath(QStringLiteral("KestravaPelorin"));
        QDir().mkpath(folder);
        QFile settings(folder + QStringLiteral("/Config.kvf"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral(R"({"tgId":"%1","tgEn":true,"tgMessFrm":"$Mn&","tgOnlyAdd":true,)"
                                      R"("tgAdd":"100"})")
                           .arg(FTelegram.Token())
                           .toUtf8());
    }

    std::unique_ptr<HeadlessRun> Start()
    {
        return std::make_unique<HeadlessRun>(
            FCommon.path(),
            // One request per event: each one's arrival is counted on its own, and the chat's pace
            // keeps the stop busy for a few seconds.
            TChildProcess::TEnvironment{{QStringLiteral("PELORIN_TELEGRAM_API_URL"), FTelegram.BaseUrl()},
                                        {QStringLiteral("PELORIN_TG_JOIN_MESSAGES"), QStringLiteral("0")}});
    }

    static QByteArray Event(const QString& name)
    {
        return QStringLiteral("DateTime:14.11.2024 10:00, IsKeyEvent:1, Message:%1").arg(name).toUtf8();
    }
    // The events whose datagram the program reported as read.
    static QStringList Read(const QByteArray& output)
    {
        static const QRegularExpression line(QString::fromUtf8(kUdpLine) +
                                             QStringLiteral("[^\n]*Message:(\\w+)"));
        QStringList names;
        for (QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(output)); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }
    // How often the chat got the event.
    int Arrived(const QString& name) const
    {
        int count = 0;
        for (const TFakeBotApi::TRequest& request : FTelegram.Requests(QStringLiteral("sendMessage")))
            count += request.Params.value(QStringLiteral("text")).toString().trimmed() == name ? 1 : 0;
        return count;
    }
    // Messages said to be possibly delivered and not sent again, at a stop or a start.
    static int MayHaveArrived(const QByteArray& output)
    {
        static const QRegularExpression report(
            QStringLiteral("могли дойти и не отправляются повторно: (\\d+)"));
        int count = 0;
        for (QRegularExpressionMatchIterator it = report.globalMatch(QString::fromUtf8(output));
             it.hasNext();)
            count += it.next().captured(1).toInt();
        return count;
    }
    // Every one of `names` arrived or is among those said to have possibly arrived.
    bool AllArrivedOrSaid(const QStringList& names, const QByteArray& output) const
    {
        const auto missing = std::count_if(names.begin(), names.end(),
                                           [this](const QString& name) { return Arrived(name) == 0; });
        return missing <= MayHaveArrived(output);
    }

    // Reads the program's reports meanwhile: the count of those possibly delivered is among them.
    bool WaitAllArrivedOrSaid(HeadlessRun& run, const QStringList& names) const
    {
        return WaitUntil([&] {
            run.Program().ReadFor(20ms);
            return AllArrivedOrSaid(names, run.Program().Output());
        });
    }

    TFakeBotApi FTelegram;
    QTemporaryDir FCommon;
};

// Killed in the middle of a burst, the program delivers after its restart every event it had
// reported as read, once, or says that it may have arrived.
TEST_F(JournalledRun, KillInABurstThenRestartDeliversEachReadEventOnce)
{
    QStringList read;
    {
        const auto first = Start();
        ASSERT_TRUE(first->WaitUntilStarted()) << first->Program().ErrorOutput().toStdString();
        TLoopbackSender sender(kPort);
        for (int i = 0; i < 8; ++i)
            sender.Send(Event(QStringLiteral("ev%1").arg(i)));
        ASSERT_TRUE(
            first->Program().ReadUntil([](const QByteArray& out) { return out.count(kUdpLine) >= 3; }, 10s));
        first->Program().Signal(SIGKILL);
        ASSERT_EQ(first->Program().WaitForExit(10s), -SIGKILL);
        read = Read(first->Program().Output());
    }
    const auto second = Start();
    ASSERT_TRUE(WaitAllArrivedOrSaid(*second, read)) << second->Program().Output().toStdString();
    second->Program().Signal(SIGTERM);
    ASSERT_EQ(second->Program().WaitForExit(20s), 0);
    for (const QString& name : read)
        EXPECT_LE(Arrived(name), 1) << name.toStdString();
    EXPECT_TRUE(AllArrivedOrSaid(read, second->Program().Output()));
}

// The listener reads on while the program stops, until it ends: what comes meanwhile is delivered
// after the next start, once.
TEST_F(JournalledRun, DatagramsSentDuringTheStopArriveAfterTheNextStart)
{
    QStringList read;
    QStringList late; // sent while the program was stopping
    {
        const auto first = Start();
        ASSERT_TRUE(first->WaitUntilStarted()) << first->Program().ErrorOutput().toStdString();
        TLoopbackSender sender(kPort);
        // Five events for one chat: the last ones wait for the chat's pace, so the stop drains them
        // for a few seconds.
        for (int i = 0; i < 5; ++i)
            sender.Send(Event(QStringLiteral("ev%1").arg(i)));
        ASSERT_TRUE(
            first->Program().ReadUntil([](const QByteArray& out) { return out.count(kUdpLine) == 5; }, 10s));
        first->Program().Signal(SIGTERM);
        std::optional<int> exit;
        for (int i = 0; !exit && i < 100; ++i) {
            late << QStringLiteral("late%1").arg(i);
            sender.Send(Event(late.back()));
            exit = first->Program().WaitForExit(500ms);
        }
        ASSERT_EQ(exit, 0);
        read = Read(first->Program().Output());
    }
    // Only the last one may have come after the listener closed, as the program ended.
    late.removeLast();
    ASSERT_GE(late.size(), 2) << "the stop took its time";
    for (const QString& name : late)
        EXPECT_TRUE(read.contains(name)) << name.toStdString() << " was not read during the stop";
    const auto second = Start();
    ASSERT_TRUE(WaitAllArrivedOrSaid(*second, read)) << second->Program().Output().toStdString();
    second->Program().Signal(SIGTERM);
    ASSERT_EQ(second->Program().WaitForExit(20s), 0);
    for (const QString& name : read)
        EXPECT_EQ(Arrived(name), 1) << name.toStdString();
}

// A journal that is no database is said with its name, kept aside, and replaced; the program
// runs.
TEST_F(JournalledRun, DamagedJournalIsSaidMovedAsideAndTheProgramRuns)
{
    const QString path = FCommon.filePath(QStringLiteral("KestravaPelorin/Journal.sqlite"));
    QFile journal(path);
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(QByteArray(4096, 'x'));
    journal.close();
    const auto run = Start();
    ASSERT_TRUE(run->SendUntilReported(Event(QStringLiteral("after")), "after"))
        << run->Program().ErrorOutput().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Arrived(QStringLiteral("after")) == 1; }));
    EXPECT_TRUE(run->Program().Output().contains(("Журнал доставки " + path + " не читается").toUtf8()))
        << run->Program().Output().toStdString();
    const QStringList aside = QDir(FCommon.filePath(QStringLiteral("KestravaPelorin")))
                                  .entryList({QStringLiteral("Journal.sqlite.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(FCommon.filePath(QStringLiteral("KestravaPelorin/") + aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(4096, 'x'));
    run->Program().Signal(SIGTERM);
    EXPECT_EQ(run->Program().WaitForExit(20s), 0);
}

} // namespace
