// The datagram road through real processes: PelorinSend started with arguments, the listener on
// the fixed port, and the headless program's report lines.

#include "intake/DatagramParser.h"
#include "intake/UdpListener.h"

#include "tests/fakes/ChildProcess.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/WaitUntil.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

const QString kSend = QStringLiteral(PELORIN_BIN_DIR "/PelorinSend");
const QString kProgram = QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin");

struct TSendResult {
    int ExitCode = -1;
    QByteArray Output;
};

// The programs are started with posix_spawn: the test process runs listener threads, and a fork
// from threads is what ThreadSanitizer cannot follow.
TSendResult RunPelorinSend(const QStringList& arguments)
{
    TChildProcess process(kSend, arguments);
    const std::optional<int> exit = process.WaitForExit(std::chrono::seconds(10));
    return {exit.value_or(-1), process.Output() + process.ErrorOutput()};
}

class TInbox {
public:
    void Add(const QByteArray& datagram)
    {
        {
            std::lock_guard lock(FLock);
            FDatagrams.push_back(datagram);
        }
        FChanged.notify_all();
    }
    std::optional<QByteArray> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(FLock);
        if (!FChanged.wait_for(lock, timeout, [&] { return !FDatagrams.empty(); }))
            return std::nullopt;
        QByteArray first = FDatagrams.front();
        FDatagrams.erase(FDatagrams.begin());
        return first;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<QByteArray> FDatagrams;
};

TEST(PelorinSendToListener, JoinedTextArrivesUnchangedAndParses)
{
    TInbox inbox;
    TUdpListener listener(5014, [&](const QByteArray& d) { inbox.Add(d); });

    const QStringList arguments{QStringLiteral("LogMessageId:5,"),
                                QStringLiteral("DriverId:7,"),
                                QStringLiteral("DateTime:14.11.2024 13:30:00,"),
                                QStringLiteral("IsKeyEvent:True,"),
                                QStringLiteral("Message:\"Вход, по карте\","),
                                QStringLiteral("EmployeeFullName:Иванов Иван Иванович")};
    const TSendResult result = RunPelorinSend(arguments);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(result.Output.isEmpty()) << result.Output.toStdString();

    const std::optional<QByteArray> datagram = inbox.Next();
    ASSERT_TRUE(datagram);
    const QString text = QString::fromUtf8(*datagram);
    EXPECT_EQ(text, arguments.join(QLatin1Char(' ')));

    const std::optional<TMes> mes = ParseDatagram(text, QLocale::system());
    ASSERT_TRUE(mes) << "regional settings: " << QLocale::system().name().toStdString();
    EXPECT_EQ(mes->LogMessageId, QStringLiteral("5"));
    EXPECT_EQ(mes->DriverId, QStringLiteral("7"));
    EXPECT_EQ(mes->DateTime, QDateTime(QDate(2024, 11, 14), QTime(13, 30)));
    EXPECT_TRUE(mes->IsKeyEvent);
    EXPECT_EQ(mes->Message, QStringLiteral("\"Вход, по карте\""));
    EXPECT_EQ(mes->LASTNAME, QStringLiteral("Иванов"));
    EXPECT_EQ(mes->SecondName, QStringLiteral("Иванович"));
}

TEST(PelorinSendToListener, NothingToSendSendsNothing)
{
    TInbox inbox;
    TUdpListener listener(5014, [&](const QByteArray& d) { inbox.Add(d); });
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("  "), QStringLiteral("\t")}}) {
        const TSendResult result = RunPelorinSend(arguments);
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_TRUE(result.Output.isEmpty());
    }
    EXPECT_FALSE(inbox.Next(std::chrono::milliseconds(300)));
}

// Nobody listens at all (the program is not running): the sender tries for about a second, the
// whole of its budget, and still ends with 0 and says nothing.
TEST(PelorinSendToListener, NobodyListeningStillExitsZero)
{
    const auto start = std::chrono::steady_clock::now();
    const TSendResult result = RunPelorinSend({QStringLiteral("Message:x")});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(result.Output.isEmpty()) << result.Output.toStdString();
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// Datagrams the system turned away for want of a receiving socket, in this network namespace
// ("NoPorts" of /proc/net/snmp): each is a send of the sender that found nobody listening.
long long RefusedDatagrams()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream nameWords(names);
        std::istringstream valueWords(line);
        std::string name;
        std::string value;
        while (nameWords >> name && valueWords >> value)
            if (name == "NoPorts")
                return std::stoll(value);
    }
    return -1;
}

// The program's restart gap: the port opens only after the sender has met it closed for 200 ms.
// The sender tries again and the event arrives once (a refused datagram never arrived).
TEST(PelorinSendToListener, ListenerThatOpensWithinTheBudgetGetsTheEventOnce)
{
    const long long refusedBefore = RefusedDatagrams();
    ASSERT_GE(refusedBefore, 0);
    const QString text = QStringLiteral("LogMessageId:9, Message:Вход");
    const auto start = std::chrono::steady_clock::now();
    TChildProcess sender(kSend, {QStringLiteral("LogMessageId:9,"), QStringLiteral("Message:Вход")});
    // The gap is the scenario, not a wait for the code under test: the port stays closed until
    // the sender has been turned away and 200 ms have passed.
    ASSERT_TRUE(WaitUntil([&] {
        return RefusedDatagrams() > refusedBefore &&
               std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200);
    }));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5014);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(sender.WaitForExit(std::chrono::seconds(10)), 0);

    // Everything the sender sent to the port is in the socket once it has ended.
    std::vector<QByteArray> arrived;
    char buffer[8192];
    for (ssize_t size; (size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
        arrived.emplace_back(buffer, qsizetype(size));
    ::close(fd);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(QString::fromUtf8(arrived.front()), text);
    EXPECT_TRUE(sender.Output().isEmpty());
}

// ---- the headless program ----------------------------------------------------------------------

class HeadlessProgram : public ::testing::Test {
protected:
    void Start(const QStringList& arguments)
    {
        FProcess = std::make_unique<TChildProcess>(kProgram, arguments);
    }

    // Sends with PelorinSend until the program reports a datagram (it may still be starting). Its
    // start-up reports, such as the one of a missing server configuration, are passed over.
    QStringList SendUntilReported(const QStringList& arguments)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            RunPelorinSend(arguments);
            FProcess->ReadFor(std::chrono::milliseconds(200));
            const QStringList lines = QString::fromUtf8(FProcess->Output())
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                          .filter(QStringLiteral("\tTobjServMes\t"));
            if (!lines.isEmpty())
                return lines;
        }
        return {};
    }

    // Waits until the program has said something (the report of its start, for instance), so
    // that it is up; false when it said nothing within `limit`.
    bool WaitForFirstReport(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return FProcess->ReadUntil([](const QByteArray& output) { return output.contains('\n'); }, limit);
    }

    std::optional<int> Stop(int signal)
    {
        FProcess->Signal(signal);
        return FProcess->WaitForExit(std::chrono::seconds(20));
    }

    std::optional<int> WaitForExit() { return FProcess->WaitForExit(std::chrono::seconds(10)); }

    TTempAppData FAppData;
    std::unique_ptr<TChildProcess> FProcess;
};

TEST_F(HeadlessProgram, PrintsEachReportAsOneEscapedLineAndStopsOnSignal)
{
    Start({QStringLiteral("--headless"), QStringLiteral("--log-udp")});
    const QStringList lines =
        SendUntilReported({QStringLiteral("Message:Вход,"), QStringLiteral("Details:a\\b\tc\nd")});
    ASSERT_FALSE(lines.isEmpty()) << FProcess->ErrorOutput().toStdString();
    static const QRegularExpression format(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\tTobjServMes\tTstRecMes\t(.*)$)"));
    const QRegularExpressionMatch match = format.match(lines.first());
    ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("Message:Вход, Details:a\\\\b\\tc\\nd"));

    EXPECT_EQ(Stop(SIGTERM), 0);
}

TEST_F(HeadlessProgram, InterruptStopsCleanly)
{
    Start({QStringLiteral("--headless")});
    ASSERT_TRUE(WaitForFirstReport());
    EXPECT_EQ(Stop(SIGINT), 0);
}

TEST_F(HeadlessProgram, TakenPortIsAnErrorWithExitOne)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5014);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Start({QStringLiteral("--headless")});
    const std::optional<int> exit = WaitForExit();
    ::close(fd);
    EXPECT_EQ(exit, 1);
    EXPECT_TRUE(FProcess->ErrorOutput().contains("5014"));
    EXPECT_TRUE(FProcess->Output().isEmpty());
}

TEST_F(HeadlessProgram, HelpAndVersion)
{
    Start({QStringLiteral("--version")});
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(FProcess->Output().startsWith("KestravaPelorin "));
    Start({QStringLiteral("--help")});
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(FProcess->Output().contains("--headless"));
}

} // namespace
