// The journal's work for each event as the program does it, from several threads at once: the
// event added and waited for until it is on disk, five messages added for it, the event done, and
// each message begun (waiting for the disk, as a request about to go out does) and settled.
// Measured per number of threads: events per second, the process's CPU time per event, and how
// many operations a transaction held on average (group commit). The journal's file lies in a
// temporary folder (TMPDIR, or --dir) on a real file system.
//
//   build/bin/bench_journal [--threads 1,2,4,8] [--events 20000] [--dir <folder>]

#include "core/StatusSink.h"
#include "delivery/Journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kMessagesPerEvent = 5;
// Operations each event queues: the event, its messages, its done, each message's begin and settle.
constexpr int kOpsPerEvent = 1 + kMessagesPerEvent + 1 + 2 * kMessagesPerEvent;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<int> IntList(const char* text)
{
    std::vector<int> values;
    for (const QString& part : QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts))
        values.push_back(part.toInt());
    return values;
}

// A datagram and a message text of the usual size.
const QString kDatagram = QStringLiteral(
    "LogMessageId:123456, DriverId:7, DateTime:02.03.2026 09:00:00, IsKeyEvent:1, MessageType:Проход, "
    "MessageSubType:Вход, EmployeeId:42, Message:Проход разрешён, DriverName:Турникет 1, "
    "EmployeeFullName:Иванов Иван Иванович");
const QString kText = QStringLiteral("Иванов Иван Иванович\nВход: Турникет 1\n02.03.2026 09:00:00");

void OneEvent(IJournal& journal, int thread)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const IJournal::TId event = journal.AddEvent(kDatagram, now, false);
    journal.Written(event);
    IJournal::TId messages[kMessagesPerEvent];
    for (int i = 0; i < kMessagesPerEvent; ++i)
        messages[i] = journal.AddMessage({0, i % 2 == 0 ? IJournal::kChannelTelegram : IJournal::kChannelSms,
                                          QString::number(thread * 100 + i), kText, QString(), now});
    journal.EventDone(event);
    for (const IJournal::TId message : messages) {
        journal.Begin({message});
        journal.Settle({message});
    }
}

struct TFigures {
    double Seconds = 0;
    double CpuSeconds = 0;
    std::uint64_t Batches = 0;
};

TFigures Run(const QString& folder, int threads, int events)
{
    QTemporaryDir dir(folder + QStringLiteral("/bench-journal-XXXXXX"));
    TStatusSink status;
    status.SetLogState([](Tobj, TStatus, const QString& text) {
        std::fprintf(stderr, "report: %s\n", text.toUtf8().constData());
    });
    TFigures figures;
    TJournal journal(dir.filePath(QStringLiteral("Journal.sqlite")), status);
    const int perThread = events / threads;
    const auto start = TClock::now();
    const double cpuStart = ProcessCpuSeconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&journal, t, perThread] {
            for (int i = 0; i < perThread; ++i)
                OneEvent(journal, t);
        });
    for (std::thread& worker : workers)
        worker.join();
    figures.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    figures.CpuSeconds = ProcessCpuSeconds() - cpuStart;
    figures.Batches = journal.Batches();
    if (!journal.OnDisk())
        std::fprintf(stderr, "the journal left the disk: the figures are not of the file\n");
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> threadCounts{1, 2, 4, 8};
    int events = 20000;
    QString folder = QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--threads")
            threadCounts = IntList(argv[i + 1]);
        else if (option == "--events")
            events = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            folder = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr,
                         "usage: bench_journal [--threads 1,2,4,8] [--events 20000] [--dir <folder>]\n");
            return 2;
        }
    }
    std::printf("journal: %d events, each 1 add + written, %d messages, done, %d begin + settle\n", events,
                kMessagesPerEvent, kMessagesPerEvent);
    std::printf("%8s %12s %14s %12s %14s\n", "threads", "events/s", "CPU us/event", "batches", "ops/batch");
    for (const int threads : threadCounts) {
        if (threads < 1)
            continue;
        const int done = events / threads * threads;
        const TFigures figures = Run(folder, threads, events);
        std::printf("%8d %12.0f %14.1f %12llu %14.1f\n", threads, done / figures.Seconds,
                    figures.CpuSeconds / done * 1e6, static_cast<unsigned long long>(figures.Batches),
                    figures.Batches > 0 ? double(done) * kOpsPerEvent / double(figures.Batches) : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
