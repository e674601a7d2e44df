#include "app/HeadlessRunner.h"

#include "app/BotDriver.h"
#include "app/HeadlessStop.h"
#include "core/Console.h"
#include "core/ConsoleText.h"
#include "core/ReportLine.h"
#include "core/ReportLineWriter.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace {

void PrintError(const char* what)
{
    ConsoleText::Write(stderr, QStringLiteral("KestravaPelorin: %1\n").arg(QString::fromUtf8(what)));
}

// Report lines wait here while standard output is slow; beyond it they are dropped and counted.
constexpr std::size_t kMaxBufferedReportBytes = 4 * 1024 * 1024;
// What is still buffered at the stop is written for at most this long.
constexpr std::chrono::milliseconds kFinalWriteLimit(500);

} // namespace

QString THeadlessRunner::FormatReport(const QDateTime& at, Tobj obj, TStatus status, const QString& text)
{
    return QString::fromUtf8(ReportLine(at.toMSecsSinceEpoch(), obj, status, text)).chopped(1);
}

QString THeadlessRunner::DroppedLinesReport(std::size_t dropped)
{
    return QStringLiteral("Строк отчёта не выведено (стандартный вывод не принимал их): %1").arg(dropped);
}

int THeadlessRunner::Run(const QString& appPath, const TOptions& options, const TDriverOptions& driverOptions)
{
    // Reports are written from the writer's own thread: a stalled or vanished reader of standard
    // output never holds a thread that reports.
    const auto writer = std::make_shared<TReportLineWriter>(
        Console::Descriptor(stdout), kMaxBufferedReportBytes, [](std::size_t dropped) {
            return ReportLine(QDateTime::currentMSecsSinceEpoch(), TObjNone, TstProc,
                              DroppedLinesReport(dropped));
        });
    const TLogState sink = [writer](Tobj obj, TStatus status, QString text) {
        writer->Write(ReportLine(QDateTime::currentMSecsSinceEpoch(), obj, status, text));
    };
    const auto finish = [&writer](int exitCode) {
        writer->Stop(kFinalWriteLimit);
        return exitCode;
    };

    std::unique_ptr<TKvBotDriver> driver;
    try {
        driver = std::make_unique<TKvBotDriver>(appPath, driverOptions);
        driver->SetLogUdp(options.LogUdp);
        driver->SetLogTg(options.LogTg);
        driver->SetLogBd(options.LogBd);
        driver->SetLogSmsRu(options.LogSmsRu);
        driver->SetLogState(sink);
        driver->Init();
        // Start the channels saved as on, as the main window does when it opens.
        if (driver->TgEn())
            driver->SetTgEn(true);
        if (driver->SmsRuEn())
            driver->SetSmsRuEn(true);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return finish(1);
    }

    HeadlessStop::Wait();

    try {
        driver->Destroy();
    } catch (const std::exception& error) {
        PrintError(error.what());
        return finish(1);
    }
    return finish(0);
}
