// The receive path of the UDP listener with LogUdp on, as the headless program runs it: each
// datagram is received, decoded, reported (the report line goes to a writer thread, here into
// /dev/null), parsed and queued for dispatch. Datagrams of the size PelorinSend sends for an
// ordinary event arrive at a fixed rate for one second; the figures say how many the program
// received and how many the kernel dropped (its own count, reported by the listener). Beside it, the
// same with LogUdp off. The highest rate with no drop is the receive path's capacity on this
// machine.
//
// With the journal, each event is on disk before it is reported and dispatched: BM_JournalledIntake
// gives the events per second and the CPU per event through the journal (a file in a temporary
// folder) against the same road without it.
//
//   build/bin/bench_udpreceive [--benchmark_repetitions=3]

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

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// What PelorinSend sends for an entry through a turnstile.
const QByteArray kDatagram =
    "LogMessageId:1001, DriverId:{D0000001-0000-4000-8000-000000000001}, DateTime:14.11.2024 08:59:12, "
    "IsKeyEvent:True, MessageType:1, MessageSubType:26, EmployeeId:{E0000001-0000-4000-8000-000000000001}, "
    "Message:Вход, Details:Проход разрешён, OperatorId:, Data:, DriverName:Турникет проходной, "
    "EmployeeFullName:Иванов Иван Иванович";

const QString kLossStart = QStringLiteral("Потеряно датаграмм (буфер приёма был полон): ");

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

void BM_ReceivePath(benchmark::State& state)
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
        SendAtRate(driver.UdpPort(), rate, rate);
        sentTotal += rate;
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

BENCHMARK(BM_ReceivePath)
    ->ArgNames({"rate", "logUdp"})
    ->ArgsProduct({{10000, 30000, 50000, 80000}, {1, 0}})
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
