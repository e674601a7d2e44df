// Delivery of event messages to Telegram chats, measured against the loopback stand-in Bot API,
// which answers after a configurable delay (0 ms: a local server; 150 ms: about a real round trip
// to Telegram) and refuses with 429 whatever breaks Telegram's limits (30 messages a second per
// bot, 3 in 3 s per private chat, 20 a minute per group).
//
// For each delay and number of chats per event, a burst of events goes as datagrams to a driver
// on loopback, which delivers through its Telegram outbox. Measured: messages per second from the
// first datagram to the last delivery, the time from each datagram to its last recipient (median
// and maximum), and the CPU time per message of the program's side: the process's CPU time less
// that of the stand-in's server threads, which run in the same process but whose share is not
// alike in both roads (each kept-alive connection costs the server a thread that polls it about
// every 10 ms, and the outbox keeps eight); and the context switches per message of the program's
// threads (from /proc/self/task/*/status). Every recipient's messages are checked: none missing,
// none twice, in the order of the events.
//
// In the same run the old road is driven for comparison: one thread sending every message in turn
// and waiting for each answer (with one more try after a 429), on a sample of messages.
//
// Last, one busy private chat: events come at --busy-rate a second for --busy-seconds, with
// Telegram's limits; measured are the events per second that reach the chat, with the messages
// that wait for it joined into one (the default) and with one message per event.
//
//   build/bin/bench_delivery [--delays 0,150] [--chats 1,10,50] [--events 100] [--sequential 300]
//                            [--max-in-flight 8] [--join on|off] [--limits on|off] [--busy-rate 30]
//                            [--busy-seconds 10]

#include "app/BotDriver.h"
#include "telegram/TgBotApi.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/LoopbackSender.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVariant>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kToken = "7770002:AAH-bench-token";

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The CPU time of one thread of this process so far; 0 once it has ended.
double ThreadCpuSeconds(pid_t tid)
{
    // Linux's clock id for another thread's CPU clock (CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED).
    const clockid_t clock = clockid_t((~unsigned(tid)) << 3) | 6;
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The context switches of one thread of this process so far, voluntary or not; 0 once it has ended.
long ThreadSwitches(pid_t tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    long total = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    return total;
}

std::vector<pid_t> ThreadIds()
{
    std::vector<pid_t> ids;
    for (const QString& name :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.push_back(pid_t(name.toInt()));
    return ids;
}

// The threads on which the stand-in answered, so that their CPU time can be left out.
class TServerThreads {
public:
    void NoteCurrent()
    {
        const pid_t tid = gettid();
        std::lock_guard lock(FLock);
        FIds.insert(tid);
    }
    // The CPU time of every thread of the process, at the start of a measurement.
    static std::map<pid_t, double> Snapshot()
    {
        std::map<pid_t, double> cpu;
        for (const pid_t tid : ThreadIds())
            cpu[tid] = ThreadCpuSeconds(tid);
        return cpu;
    }
    // The CPU time of the stand-in's threads since `snapshot`.
    double CpuSecondsSince(const std::map<pid_t, double>& snapshot) const
    {
        std::lock_guard lock(FLock);
        double total = 0;
        for (const pid_t tid : FIds) {
            const auto before = snapshot.find(tid);
            total += ThreadCpuSeconds(tid) - (before != snapshot.end() ? before->second : 0.0);
        }
        return total;
    }
    bool Holds(pid_t tid) const
    {
        std::lock_guard lock(FLock);
        return FIds.count(tid) > 0;
    }

private:
    mutable std::mutex FLock;
    std::set<pid_t> FIds;
};

// The program's CPU time over a measurement: the process's less the stand-in's threads'; and the
// context switches of the program's threads that live at its end (those of the stand-in's are
// left out).
class TProgramCpu {
public:
    explicit TProgramCpu(const TServerThreads& server)
        : FServer(server)
        , FProcessStart(ProcessCpuSeconds())
        , FThreadsStart(TServerThreads::Snapshot())
        , FSwitchesStart(SwitchSnapshot())
    {
    }
    double Seconds() const
    {
        return ProcessCpuSeconds() - FProcessStart - FServer.CpuSecondsSince(FThreadsStart);
    }
    long Switches() const
    {
        long total = 0;
        for (const pid_t tid : ThreadIds()) {
            if (FServer.Holds(tid))
                continue;
            const auto before = FSwitchesStart.find(tid);
            total += ThreadSwitches(tid) - (before != FSwitchesStart.end() ? before->second : 0);
        }
        return total;
    }

private:
    static std::map<pid_t, long> SwitchSnapshot()
    {
        std::map<pid_t, long> switches;
        for (const pid_t tid : ThreadIds())
            switches[tid] = ThreadSwitches(tid);
        return switches;
    }

    const TServerThreads& FServer;
    const double FProcessStart;
    const std::map<pid_t, double> FThreadsStart;
    const std::map<pid_t, long> FSwitchesStart;
};

double Seconds(TClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

QString EventText(int number) { return QStringLiteral("Событие %1").arg(number, 5, 10, QLatin1Char('0')); }

// Every message the stand-in took, per chat, with the moment it arrived.
class TDeliveries {
public:
    void Add(qint64 chat, const QString& text)
    {
        {
            std::lock_guard lock(FLock);
            FPerChat[chat].push_back({text, TClock::now()});
            ++FCount;
        }
        FChanged.notify_all();
    }
    // A message as the stand-in took it: the events sent together in it, each on its own.
    void AddMessage(qint64 chat, const QString& text)
    {
        for (const QString& event : text.split(QStringLiteral("\n\n")))
            Add(chat, event.trimmed());
        std::lock_guard lock(FLock);
        ++FMessages;
    }
    std::size_t Messages() const
    {
        std::lock_guard lock(FLock);
        return FMessages;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(FLock);
        return FCount;
    }
    bool WaitFor(std::size_t count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return FCount >= count; });
    }
    struct TEntry {
        QString Text;
        TClock::time_point At;
    };
    std::map<qint64, std::vector<TEntry>> PerChat() const
    {
        std::lock_guard lock(FLock);
        return FPerChat;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::map<qint64, std::vector<TEntry>> FPerChat;
    std::size_t FCount = 0;
    std::size_t FMessages = 0;
};

// How the runs are set up beyond the delay and the chats.
struct TSetup {
    std::size_t MaxInFlight = 8; // the outbox's attempts in flight at once
    // Telegram's limits, on the stand-in and in the outbox's pacer; without them both roads send
    // as fast as they can, which shows the cost of a message apart from the waits the limits
    // impose.
    bool Limits = true;
    // Messages waiting for one chat go as one (the program's default).
    bool Join = true;
};

TFakeBotApi::TBehaviour Behaviour(int delayMs, const TSetup& setup)
{
    TFakeBotApi::TBehaviour behaviour;
    behaviour.AnswerDelay = std::chrono::milliseconds(delayMs);
    if (setup.Limits)
        behaviour.Limits = TFakeBotApi::TLimits{};
    return behaviour;
}

std::vector<qint64> ChatIds(int count)
{
    std::vector<qint64> chats;
    for (int i = 0; i < count; ++i)
        chats.push_back(500100200 + i);
    return chats;
}

struct TResult {
    std::string Road;
    int DelayMs = 0;
    int Chats = 0;
    long Messages = 0;
    double Seconds = 0;
    double CpuSeconds = 0;
    long Switches = 0;        // context switches of the program's threads
    double LatencyMedian = 0; // datagram to its last recipient
    double LatencyMax = 0;
    long Missing = 0;
    long Duplicates = 0;
    long OutOfOrder = 0;
    std::size_t Refused429 = 0;
};

// Counts what each chat should have got (events first..first+count-1, in order) against what it got.
void Check(const std::map<qint64, std::vector<TDeliveries::TEntry>>& got, const std::vector<qint64>& chats,
           int events, TResult& result)
{
    for (const qint64 chat : chats) {
        const auto found = got.find(chat);
        std::vector<QString> texts;
        if (found != got.end())
            for (const auto& entry : found->second)
                texts.push_back(entry.Text);
        std::map<QString, int> seen;
        for (const QString& text : texts)
            ++seen[text];
        for (int i = 0; i < events; ++i) {
            const int times = seen[EventText(i)];
            result.Missing += times == 0 ? 1 : 0;
            result.Duplicates += std::max(0, times - 1);
        }
        for (std::size_t i = 1; i < texts.size(); ++i)
            result.OutOfOrder += texts[i] < texts[i - 1] ? 1 : 0;
    }
}

// A driver whose bot runs at the stand-in, sending every event to `chats`.
struct TRunningDriver {
    TRunningDriver(const TFakeBotApi& api, const std::vector<qint64>& chats, const TSetup& setup)
        : Url("PELORIN_TELEGRAM_API_URL", api.BaseUrl())
    {
        TDriverOptions options;
        options.TgMaxInFlight = setup.MaxInFlight;
        options.TgJoinMessages = setup.Join;
        if (!setup.Limits) {
            options.TgRateBot = {};
            options.TgRatePrivateChat = {};
            options.TgRateGroupChat = {};
        }
        options.UdpPort = 0;
        options.TelegramApiUrl = api.BaseUrl();
        Driver = std::make_unique<TKvBotDriver>(QCoreApplication::applicationFilePath(), options);
        Driver->SetLogState(Reports.Sink());
        Driver->SetTgMessFrm(QStringLiteral("$Mn&"));
        QStringList lines;
        for (const qint64 chat : chats)
            lines.push_back(QString::number(chat));
        Driver->SetTgAdd(lines.join(QStringLiteral("\r\n")));
        Driver->SetTgId(QString::fromLatin1(kToken));
        Driver->SetTgEn(true);
        if (!Reports.WaitFor([](const auto& r) { return r.Mess.startsWith(QStringLiteral("Bot валидный")); },
                             1, 15s))
            throw std::runtime_error("the bot did not start at the stand-in");
    }
    ~TRunningDriver() { Driver->Destroy(); }
    TRunningDriver(const TRunningDriver&) = delete;
    TRunningDriver& operator=(const TRunningDriver&) = delete;

    TScopedEnv Url;
    TReportRecorder Reports; // outlives the driver, whose teardown still reports
    std::unique_ptr<TKvBotDriver> Driver;
};

// The outbox road: datagrams to a driver, delivered by its Telegram outbox.
TResult RunOutbox(int delayMs, int chatCount, int events, const TSetup& setup)
{
    TResult result{"outbox", delayMs, chatCount};
    TDeliveries deliveries;
    TServerThreads serverThreads;
    TFakeBotApi api(
        QString::fromLatin1(kToken),
        [&](const TFakeBotApi::TRequest& request) {
            serverThreads.NoteCurrent();
            if (request.Method == QLatin1String("sendMessage"))
                deliveries.AddMessage(request.Params.value(QLatin1String("chat_id")).toVariant().toLongLong(),
                                      request.Params.value(QLatin1String("text")).toString());
        },
        Behaviour(delayMs, setup));
    const std::vector<qint64> chats = ChatIds(chatCount);
    TRunningDriver running(api, chats, setup);
    TKvBotDriver& driver = *running.Driver;

    const TLoopbackSender sender(driver.UdpPort());
    std::vector<TClock::time_point> sentAt;
    const TProgramCpu cpu(serverThreads);
    const auto start = TClock::now();
    for (int i = 0; i < events; ++i) {
        sentAt.push_back(TClock::now());
        sender.Send(QStringLiteral("DateTime:2024-11-14 08:59:12, IsKeyEvent:True, Message:%1, "
                                   "DriverName:Турникет, EmployeeFullName:Иванов Иван Иванович")
                        .arg(EventText(i))
                        .toUtf8());
    }
    result.Messages = long(events) * chatCount;
    const auto allowance = std::chrono::seconds(60 + result.Messages / 20 + events * 2);
    const bool complete = deliveries.WaitFor(std::size_t(result.Messages), allowance);
    result.CpuSeconds = cpu.Seconds();
    result.Switches = cpu.Switches();
    const auto got = deliveries.PerChat();
    TClock::time_point last = start;
    std::vector<double> latencies(std::size_t(events), 0.0);
    for (const auto& [chat, entries] : got)
        for (const auto& entry : entries) {
            last = std::max(last, entry.At);
            const int event = entry.Text.mid(8).toInt();
            if (event >= 0 && event < events)
                latencies[std::size_t(event)] =
                    std::max(latencies[std::size_t(event)], Seconds(entry.At - sentAt[std::size_t(event)]));
        }
    result.Seconds = Seconds(last - start);
    std::sort(latencies.begin(), latencies.end());
    result.LatencyMedian = latencies[latencies.size() / 2];
    result.LatencyMax = latencies.back();
    Check(got, chats, events, result);
    result.Refused429 = api.TooManyRequests();
    if (!complete)
        std::fprintf(stderr, "outbox road: not complete within %lld s\n", (long long)allowance.count());
    return result;
}

// The old road: one thread, every message in turn, each waiting for its answer, with one more
// try after a 429 (what dispatch did before the outboxes). A driver runs alongside, its bot
// polling the stand-in as it did then, so that both roads carry the same background.
TResult RunSequential(int delayMs, int chatCount, int sampleMessages, const TSetup& setup)
{
    TResult result{"sequential", delayMs, chatCount};
    TDeliveries deliveries;
    TServerThreads serverThreads;
    TFakeBotApi api(
        QString::fromLatin1(kToken),
        [&](const TFakeBotApi::TRequest& request) {
            serverThreads.NoteCurrent();
            if (request.Method == QLatin1String("sendMessage"))
                deliveries.AddMessage(request.Params.value(QLatin1String("chat_id")).toVariant().toLongLong(),
                                      request.Params.value(QLatin1String("text")).toString());
        },
        Behaviour(delayMs, setup));
    TTgBotApi client(api.BaseUrl(), QString::fromLatin1(kToken), nullptr, TTgBotApi::TOptions{});
    const std::vector<qint64> chats = ChatIds(chatCount);
    const TRunningDriver running(api, chats, setup);
    const int events = std::max(1, (sampleMessages + chatCount - 1) / chatCount);
    std::vector<double> latencies;
    const TProgramCpu cpu(serverThreads);
    const auto start = TClock::now();
    for (int i = 0; i < events; ++i) {
        const auto eventStart = TClock::now();
        for (const qint64 chat : chats)
            client.SendMessage(chat, EventText(i), TTgKeyboard::Keep);
        latencies.push_back(Seconds(TClock::now() - eventStart));
    }
    result.Seconds = Seconds(TClock::now() - start);
    result.CpuSeconds = cpu.Seconds();
    result.Switches = cpu.Switches();
    result.Messages = long(events) * chatCount;
    std::sort(latencies.begin(), latencies.end());
    // In a burst each event waits for all before it as well.
    result.LatencyMedian = result.Seconds / 2;
    result.LatencyMax = result.Seconds;
    Check(deliveries.PerChat(), chats, events, result);
    result.Refused429 = api.TooManyRequests();
    return result;
}

QByteArray Datagram(int event)
{
    return QStringLiteral("DateTime:2024-11-14 08:59:12, IsKeyEvent:True, Message:%1, "
                          "DriverName:Турникет, EmployeeFullName:Иванов Иван Иванович")
        .arg(EventText(event))
        .toUtf8();
}

struct TBusyChatResult {
    bool Join = true;
    int Events = 0;
    std::size_t Delivered = 0;
    std::size_t Messages = 0;
    double Seconds = 0; // from the first datagram to the last delivery
    long OutOfOrder = 0;
    long Duplicates = 0;
};

// One private chat, events at `rate` a second for `seconds`, Telegram's limits on both sides; what
// reaches the chat by the end of the sending and the time the chat's pace needs for the backlog
// (at most as long again), whichever comes first.
TBusyChatResult RunBusyChat(bool join, int rate, int seconds)
{
    TBusyChatResult result;
    result.Join = join;
    result.Events = rate * seconds;
    TDeliveries deliveries;
    TFakeBotApi api(
        QString::fromLatin1(kToken),
        [&](const TFakeBotApi::TRequest& request) {
            if (request.Method == QLatin1String("sendMessage"))
                deliveries.AddMessage(request.Params.value(QLatin1String("chat_id")).toVariant().toLongLong(),
                                      request.Params.value(QLatin1String("text")).toString());
        },
        Behaviour(0, TSetup{}));
    TSetup setup;
    setup.Join = join;
    const std::vector<qint64> chats = ChatIds(1);
    TRunningDriver running(api, chats, setup);
    const TLoopbackSender sender(running.Driver->UdpPort());
    const auto start = TClock::now();
    const auto interval = std::chrono::microseconds(1000000 / std::max(rate, 1));
    for (int i = 0; i < result.Events; ++i) {
        std::this_thread::sleep_until(start +
                                      i * interval); // the pace of the events, not a wait for a result
        sender.Send(Datagram(i));
    }
    deliveries.WaitFor(std::size_t(result.Events), std::chrono::seconds(seconds));
    const auto got = deliveries.PerChat();
    TClock::time_point last = start;
    if (const auto found = got.find(chats.front()); found != got.end()) {
        std::map<QString, int> seen;
        for (std::size_t i = 0; i < found->second.size(); ++i) {
            last = std::max(last, found->second[i].At);
            result.Duplicates += seen[found->second[i].Text]++ > 0 ? 1 : 0;
            if (i > 0 && found->second[i].Text < found->second[i - 1].Text)
                ++result.OutOfOrder;
        }
        result.Delivered = found->second.size();
    }
    result.Messages = deliveries.Messages();
    result.Seconds = Seconds(last - start);
    return result;
}

void Print(const TBusyChatResult& r)
{
    std::printf("busy chat, %-8s %5d events: %5zu arrived in %5zu messages within %6.1f s: %6.1f events/s  "
                "dup %ld order %ld\n",
                r.Join ? "joined" : "one each", r.Events, r.Delivered, r.Messages, r.Seconds,
                double(r.Delivered) / std::max(r.Seconds, 1e-9), r.Duplicates, r.OutOfOrder);
    std::fflush(stdout);
}

std::vector<int> IntList(const std::string& text)
{
    std::vector<int> values;
    for (const QString& part : QString::fromStdString(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(part.toInt());
    return values;
}

void Print(const TResult& r)
{
    std::printf("%-10s %5d ms %4d chats %6ld msgs %8.1f msg/s %8.2f s  lat med %7.2f s max %7.2f s  "
                "CPU %7.1f us/msg  %6.1f switches/msg  missing %ld dup %ld order %ld  429s %zu\n",
                r.Road.c_str(), r.DelayMs, r.Chats, r.Messages,
                double(r.Messages) / std::max(r.Seconds, 1e-9), r.Seconds, r.LatencyMedian, r.LatencyMax,
                1e6 * r.CpuSeconds / double(std::max(r.Messages, 1L)),
                double(r.Switches) / double(std::max(r.Messages, 1L)), r.Missing, r.Duplicates, r.OutOfOrder,
                r.Refused429);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> delays{0, 150};
    std::vector<int> chatCounts{1, 10, 50};
    int events = 100;
    int sequential = 300;
    TSetup setup;
    int busyRate = 30;
    int busySeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--delays")
            delays = IntList(argv[i + 1]);
        else if (option == "--chats")
            chatCounts = IntList(argv[i + 1]);
        else if (option == "--events")
            events = std::atoi(argv[i + 1]);
        else if (option == "--sequential")
            sequential = std::atoi(argv[i + 1]);
        else if (option == "--max-in-flight")
            setup.MaxInFlight = std::size_t(std::max(1, std::atoi(argv[i + 1])));
        else if (option == "--join")
            setup.Join = std::string(argv[i + 1]) != "off";
        else if (option == "--limits")
            setup.Limits = std::string(argv[i + 1]) != "off";
        else if (option == "--busy-rate")
            busyRate = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--busy-seconds")
            busySeconds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bench_delivery [--delays 0,150] [--chats 1,10,50] [--events 100] "
                                 "[--sequential 300] [--max-in-flight 8] [--join on|off] [--limits on|off] "
                                 "[--busy-rate 30] [--busy-seconds 10]\n");
            return 2;
        }
    }
    TTempAppData appData; // the driver saves its settings at the end; not into the user's folder
    TScopedEnv noProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"));
    try {
        for (const int delay : delays)
            for (const int chats : chatCounts) {
                const TResult outbox = RunOutbox(delay, chats, events, setup);
                Print(outbox);
                const TResult old = RunSequential(delay, chats, std::min(sequential, events * chats), setup);
                Print(old);
                const double outboxRate = double(outbox.Messages) / outbox.Seconds;
                const double oldRate = double(old.Messages) / old.Seconds;
                std::printf(
                    "  -> outbox/sequential: %.1f x the messages per second, %.2f x the CPU per message\n\n",
                    outboxRate / oldRate,
                    (outbox.CpuSeconds / double(outbox.Messages)) / (old.CpuSeconds / double(old.Messages)));
            }
        const TBusyChatResult joined = RunBusyChat(true, busyRate, busySeconds);
        Print(joined);
        const TBusyChatResult oneEach = RunBusyChat(false, busyRate, busySeconds);
        Print(oneEach);
        std::printf("  -> joined/one each: %.1f x the events per second to one chat\n",
                    (double(joined.Delivered) / std::max(joined.Seconds, 1e-9)) /
                        (double(oneEach.Delivered) / std::max(oneEach.Seconds, 1e-9)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_delivery: %s\n", error.what());
        return 1;
    }
    return 0;
}
