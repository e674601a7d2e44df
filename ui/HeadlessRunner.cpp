#include "ui/HeadlessRunner.h"

#include "core/BotDriver.h"
#include "core/ReportLineWriter.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#else
#include <condition_variable>
#include <windows.h>
#endif

namespace {

QString EscapeReportText(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': escaped += QLatin1String("\\\\"); break;
        case u'\t': escaped += QLatin1String("\\t"); break;
        case u'\r': escaped += QLatin1String("\\r"); break;
        case u'\n': escaped += QLatin1String("\\n"); break;
        default:
            // Other control characters (escape sequences among them) never reach a terminal raw.
            if (c.unicode() < 0x20)
                escaped += QLatin1String("\\x") +
                           QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
            else
                escaped += c;
        }
    }
    return escaped;
}

void PrintError(const char* what)
{
    std::fprintf(stderr, "KestravaPelorin: %s\n", what);
    std::fflush(stderr);
}

// Report lines wait here while standard output is slow; beyond it they are dropped and counted.
constexpr std::size_t kMaxBufferedReportBytes = 4 * 1024 * 1024;
// What is still buffered at the stop is written for at most this long.
constexpr std::chrono::milliseconds kFinalWriteLimit(500);

#ifndef _WIN32
// Blocked in every thread (threads inherit the mask), so the main thread alone takes them. SIGHUP
// (the terminal or the session went away) stops the program as cleanly as SIGTERM.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// A reader of standard output that goes away (| head, a restarted log collector) makes writes
// fail with EPIPE instead of ending the program.
void BlockStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal()
{
    const sigset_t signals = StopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
}
#else
std::mutex gStopLock;
std::condition_variable gStopSignalled;
bool gStopRequested = false;

BOOL WINAPI OnConsoleControl(DWORD)
{
    {
        std::lock_guard lock(gStopLock);
        gStopRequested = true;
    }
    gStopSignalled.notify_all();
    return TRUE;
}

void BlockStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void WaitForStopSignal()
{
    std::unique_lock lock(gStopLock);
    gStopSignalled.wait(lock, [] { return gStopRequested; });
}
#endif

} // namespace

QString THeadlessRunner::FormatReport(const QDateTime& at, Tobj obj, TStatus status, const QString& text)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('\t') + TobjName(obj) +
           QLatin1Char('\t') + TStatusName(status) + QLatin1Char('\t') + EscapeReportText(text);
}

QString THeadlessRunner::DroppedLinesReport(std::size_t dropped)
{
    return QStringLiteral("Строк отчёта не выведено (стандартный вывод не принимал их): %1").arg(dropped);
}

int THeadlessRunner::Run(const QString& appPath, const TOptions& options)
{
    BlockStopSignals();

    // Reports are written from the writer's own thread: a stalled or vanished reader of standard
    // output never holds a thread that reports.
    const auto writer =
        std::make_shared<TReportLineWriter>(fileno(stdout), kMaxBufferedReportBytes, [](std::size_t dropped) {
            return FormatReport(QDateTime::currentDateTime(), TObjNone, TstProc, DroppedLinesReport(dropped))
                       .toUtf8() +
                   '\n';
        });
    const TLogState sink = [writer](Tobj obj, TStatus status, QString text) {
        writer->Write(FormatReport(QDateTime::currentDateTime(), obj, status, text).toUtf8() + '\n');
    };
    const auto finish = [&writer](int exitCode) {
        writer->Stop(kFinalWriteLimit);
        return exitCode;
    };

    std::unique_ptr<TKvBotDriver> driver;
    try {
        driver = std::make_unique<TKvBotDriver>(appPath);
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

    WaitForStopSignal();

    try {
        driver->Destroy();
    } catch (const std::exception& error) {
        PrintError(error.what());
        return finish(1);
    }
    return finish(0);
}
