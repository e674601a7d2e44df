// The receive path of the UDP listener with LogUdp on, as the headless program runs it: each
// datagram is received, decoded, reported (the report line goes to a writer thread, here into
// /dev/null), parsed and queued for dispatch. Datagrams of the size PelorinSend sends for an
// ordinary event arrive at a fixed rate for --seconds (5 at least, the default); the figures say how
// many the program received and how many the kernel dropped (its own count, reported by the
// listener). Beside it, the same with LogUdp off. The highest rate with no drop is the receive
// path's sustained capacity on this machine. The receive buffer holds many thousand datagrams, so a
// burst of one second could hide a receiving thread slower than the rate: the buffer's room in
// datagrams is printed first, and a run must last well beyond it for its figures to count.
//
// With the journal, each event is on disk before it is reported and dispatched: BM_JournalledIntake
// gives the events per second and the CPU per event through the journal (a file in a temporary
// folder) against the same road without it.
//
//   build/bin/bench_udpreceive [--seconds=5] [--benchmark_repetitions=3]

#include "app/BotDriver.h"
#include "core/ReportLine.h"
#include "core/ReportLineWriter.h"
#include "core/Settings.h"
#include "core/StatusSink.h"
#include "delivery/Journal.h"
#include "intake/EventIntake.h"
#include "messaging/Dispatcher.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "tests/fakes/LoopbackSender.h"
#include "tests/fakes/NoPhones.h"
#include "tests/fakes/TempAppData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// What PelorinSend sends for an entry through a turnstile.
const QByteArray kDatagram =
    "LogMessageId:1001, DriverId:{D0000001-0000-4000-8000-000000000001}, DateTime:14.11.2024 08:59:12, "
    "IsKeyEvent:True, MessageType:1, MessageSubType:26, EmployeeId:{E0000001-0000-4000-8000-000000000001}, "
    "Message:Вход, Details:Проход разрешён, OperatorId:, Data:, DriverName:Турникет проходной, "
    "EmployeeFullName:Иванов Иван Иванович";

const QString kLossStart = QStringLiteral("Потеряно датаграмм (буфер приёма был полон): ");

// How long each rate is sent: long enough that the receive buffer cannot hold what a slow
// receiving thread leaves behind.
constexpr int kLeastSeconds = 5;

// Takes --seconds=N out of the arguments (the rest are the benchmark library's); at least 5.
int TakeSecondsArgument(int& argc, char** argv)
{
    const std::string prefix = "--seconds=";
    int seconds = kLeastSeconds;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(prefix, 0) == 0)
            seconds = std::max(kLeastSeconds, std::atoi(argument.c_str() + prefix.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return seconds;
}

// A UDP socket on 127.0.0.1 with the receive buffer the listener asks for, in the same way (forced
// where the process may, as a service may be); closed when it goes.
class TProbeSocket {
public:
    TProbeSocket()
        : FFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        int size = 8 * 1024 * 1024;
        if (setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~TProbeSocket() { ::close(FFd); }
    TProbeSocket(const TProbeSocket&) = delete;
    TProbeSocket& operator=(const TProbeSocket&) = delete;

    quint16 Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    int BufferBytes() const
    {
        int size = 0;
        socklen_t length = sizeof size;
        getsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, &length);
        return size;
    }
    // Reads every datagram waiting, without blocking; returns how many there were.
    long Drain() const
    {
        long count = 0;
        char buffer[2048];
        while (::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++count;
        return count;
    }

private:
    const int FFd;
};

// How many event datagrams the listener's receive buffer holds while nobody reads it: what a burst
// can hide of a receiving thread that is too slow.
void PrintReceiveBufferRoom(int seconds)
{
    const TProbeSocket probe;
    const TLoopbackSender sender(probe.Port());
    constexpr int kMoreThanFits = 200000;
    for (int i = 0; i < kMoreThanFits; ++i)
        sender.Send(kDatagram);
    const long room = probe.Drain();
    std::printf("Receive buffer: %d bytes, room for %ld event datagrams while nobody reads "
                "(%.2f s at 10,000/s, %.2f s at 30,000/s); each rate is sent for %d s.\n",
                probe.BufferBytes(), room, double(room) / 10000, double(room) / 30000, seconds);
    std::fflush(stdout);
}

class TCountingSink {
public:
    // `perLineDateTime`: the line's time formatted from a QDateTime for every line, as the program
    // did before, to compare with the cached form.
    explicit TCountingSink(bool perLineDateTime = false)
        : FPerLineDateTime(perLineDateTime)
        , FNull(::open("/dev/null", O_WRONLY | O_CLOEXEC))
        , FWriter(std::make_unique<TReportLineWriter>(FNull, 4 * 1024 * 1024,
                                                      [](std::size_t) { return QByteArray("dropped\n"); }))
    {
    }
    ~TCountingSink()
    {
        FWriter.reset();
        ::close(FNull);
    }

    TLogState Sink()
    {
        return [this](Tobj obj, TStatus status, const QString& text) {
            if (obj == TobjServMes && status == TstRecMes)
                ++FReceived;
            else if (text.startsWith(kLossStart))
                FLost += text.mid(kLossStart.size()).toLongLong();
            // The line as the headless program writes it.
            if (FPerLineDateTime)
                FWriter->Write(QDateTime::currentDateTime()
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                   .toUtf8() +
                               '\t' + TobjName(obj).toUtf8() + '\t' + TStatusName(status).toUtf8() + '\t' +
                               EscapeReportText(text).toUtf8() + '\n');
            else
                FWriter->Write(ReportLine(QDateTime::currentMSecsSinceEpoch(), obj, status, text));
        };
    }

    std::atomic<long long> FReceived{0};
    std::atomic<long long> FLost{0};

private:
    const bool FPerLineDateTime;
    const int FNull;
    std::unique_ptr<TReportLineWriter> FWriter;
};

// Sends `count` datagrams at `rate` per second (in steps of 1 ms).
void SendAtRate(quint16 port, int rate, int count)
{
    const TLoopbackSender sender(port);
    const auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < count;) {
        const auto due =
            int(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * rate);
        for (; sent < count && sent <= due; ++sent)
            sender.Send(kDatagram);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_ReceivePath(benchmark::State& state, int seconds)
{
    const int rate = int(state.range(0));
    const bool logUdp = state.range(1) != 0;
    TTempAppData appData;
    TCountingSink counts;
    TDriverOptions options;
    options.UdpPort = 0;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), options);
    driver.SetLogUdp(true); // counted in every variant; the variant without it reports nothing
    driver.SetLogState(counts.Sink());
    driver.SetLogUdp(logUdp);
    long long sentTotal = 0;
    for (auto _ : state) {
        SendAtRate(driver.UdpPort(), rate, rate * seconds);
        sentTotal += rate * seconds;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(400)); // the listener falls quiet, reports its drops
    }
    driver.SetLogState(nullptr);
    state.counters["sent/s"] = double(rate);
    state.counters["lost"] = double(counts.FLost);
    if (logUdp)
        state.counters["received"] = double(counts.FReceived);
    state.counters["lost%"] = 100.0 * double(counts.FLost) / double(sentTotal);
}

// Channels (and, below, a phone book) that the dispatcher, with both channels off as in a fresh
// settings file, never asks.
class TNoChannels final : public ITgSender, public ISmsSender {
public:
    bool TgSendMes(qint64, const QString&, const QString&, std::chrono::steady_clock::time_point,
                   IJournal::TId) override
    {
        return false;
    }
    bool SmsRuSend(const QString&, const QString&, std::chrono::steady_clock::time_point,
                   IJournal::TId) override
    {
        return false;
    }
};

// The receiving thread's own work for one datagram, without the socket: decode, report, parse and
// queue. Its inverse is the rate one core can take.
void BM_UdpRead(benchmark::State& state)
{
    TCountingSink counts(state.range(1) != 0);
    TSettings settings;
    settings.SetSwitch(TSwitch::LogUdp, state.range(0) != 0);
    TStatusSink status;
    status.SetLogState(counts.Sink());
    TNoPhones phones;
    TNoChannels channels;
    TDispatcher dispatcher(settings, phones, channels, channels);
    TEventIntake intake(settings, status, dispatcher);
    for (auto _ : state)
        intake.Datagram(kDatagram);
    intake.Close(std::chrono::milliseconds(0));
    status.SetLogState(nullptr);
    state.SetItemsProcessed(state.iterations());
}

// The intake's whole work for a burst of datagrams, until each one has been reported and dispatched:
// with the journal, also until each is on disk (the receiving thread journals, one writer commits
// batches, the gate lets them on).
void BM_JournalledIntake(benchmark::State& state)
{
    const bool journalled = state.range(0) != 0;
    constexpr int kBurst = 20000;
    TCountingSink counts;
    TSettings settings;
    settings.SetSwitch(TSwitch::LogUdp, true);
    TStatusSink status;
    status.SetLogState(counts.Sink());
    TNoPhones phones;
    TNoChannels channels;
    TDispatcher dispatcher(settings, phones, channels, channels);
    for (auto _ : state) {
        QTemporaryDir folder;
        std::unique_ptr<TJournal> journal;
        if (journalled)
            journal = std::make_unique<TJournal>(folder.filePath(QStringLiteral("journal.sqlite")), status);
        TEventIntake intake(settings, status, dispatcher, RealClock(), journal.get());
        intake.Open({});
        for (int i = 0; i < kBurst; ++i)
            intake.Datagram(kDatagram);
        while (journalled && intake.Passed() < std::size_t(kBurst))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        intake.Close(std::chrono::seconds(60));
    }
    status.SetLogState(nullptr);
    state.SetItemsProcessed(state.iterations() * kBurst);
}

BENCHMARK(BM_JournalledIntake)
    ->ArgNames({"journal"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_UdpRead)
    ->ArgNames({"logUdp", "perLineDateTime"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = TakeSecondsArgument(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("BM_ReceivePath",
                                 [seconds](benchmark::State& state) { BM_ReceivePath(state, seconds); })
        ->ArgNames({"rate", "logUdp"})
        ->ArgsProduct({{10000, 30000, 50000, 80000}, {1, 0}})
        ->Iterations(2)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    PrintReceiveBufferRoom(seconds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
