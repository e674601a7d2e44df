#include "app/BotDriver.h"
#include "app/HeadlessRunner.h"
#include "app/HeadlessStop.h"
#include "app/PreviewCommand.h"
#include "core/ConsoleText.h"
#include "core/DetachedThreads.h"
#include "core/LocalTimeZone.h"
#include "ui/WindowedProgram.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

const char* const kUsage =
    "Usage: KestravaPelorin [--log-udp] [--log-tg] [--log-bd] [--log-sms]\n"
    "       KestravaPelorin --headless [--log-udp] [--log-tg] [--log-bd] [--log-sms]\n"
    "       KestravaPelorin --preview TEMPLATE [--event TEXT]\n"
    "       KestravaPelorin --help | --version\n"
    "\n"
    "Delivers the events of a Kestrava access-control installation as Telegram messages and SMS.\n"
    "\n"
    "Without arguments it opens its settings window (a display is needed) and sits in the\n"
    "notification area; a second start brings the running copy's window to the front. With only\n"
    "--log options the window opens with those logging switches ticked.\n"
    "\n"
    "  --headless   run without a window; every status report is printed to standard output as\n"
    "               one line: time, source, kind and text separated by tabs. SIGINT, SIGTERM or\n"
    "               SIGHUP stops it and saves the settings.\n"
    "  --log-udp    report every datagram received\n"
    "  --log-tg     report every Telegram message sent or received\n"
    "  --log-bd     report every event read from the database log\n"
    "  --log-sms    report every SMS sent\n"
    "  --preview    print the text TEMPLATE makes of a sample event (an empty TEMPLATE is the\n"
    "               default template), then its size as SMS\n"
    "  --event      put the fields of TEXT, written as a datagram (\"Message:Выход, DateTime:...\"),\n"
    "               over the sample event\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

int UsageError(const QString& message)
{
    ConsoleText::Write(stderr,
                       QStringLiteral("KestravaPelorin: %1\n%2").arg(message, QString::fromUtf8(kUsage)));
    return 2;
}

int RunPreview(const QString& templ, const std::optional<QString>& eventText)
{
    const TPreviewCommand::TResult result = TPreviewCommand::Run(templ, eventText);
    ConsoleText::Write(stdout, result.Output);
    ConsoleText::Write(stderr, result.Error);
    return result.ExitCode;
}

// After the stop, a database call may still be stuck in a server that never answers; the exit
// handlers must not run under it.
int LeaveProcess(int exitCode) { return DetachedThreads::LeaveProcess(exitCode, std::chrono::seconds(1)); }

} // namespace

int main(int argc, char** argv)
{
    ReadLocalTimeZoneOnce(); // before any thread starts: it may change the environment
    // Without arguments the window opens; everything else works without a display. The window
    // takes its stop signals itself (they close it as the operator would).
    if (IsWindowedCommandLine(argc, argv))
        return LeaveProcess(RunWindowedProgram(argc, argv, DriverOptionsFromEnvironment()));
    // Before anything else, and before any thread starts (every thread inherits the mask): a stop
    // signal in the first milliseconds is then held until the program can stop cleanly.
    HeadlessStop::Intercept();
    // The environment is read here once; the parts below take what they need from the options.
    const TDriverOptions driverOptions = DriverOptionsFromEnvironment();
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.contains(QLatin1String("--help"))) {
        ConsoleText::Write(stdout, QString::fromUtf8(kUsage));
        return 0;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        ConsoleText::Write(stdout, QStringLiteral("KestravaPelorin " PELORIN_VERSION "\n"));
        return 0;
    }

    bool headless = false;
    THeadlessRunner::TOptions options;
    std::optional<QString> previewTemplate;
    std::optional<QString> previewEvent;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--preview") || argument == QLatin1String("--event")) {
            if (i + 1 >= arguments.size())
                return UsageError(QStringLiteral("%1 needs a value").arg(argument));
            (argument == QLatin1String("--preview") ? previewTemplate : previewEvent) = arguments[++i];
        } else if (argument == QLatin1String("--headless"))
            headless = true;
        else if (argument == QLatin1String("--log-udp"))
            options.LogUdp = true;
        else if (argument == QLatin1String("--log-tg"))
            options.LogTg = true;
        else if (argument == QLatin1String("--log-bd"))
            options.LogBd = true;
        else if (argument == QLatin1String("--log-sms"))
            options.LogSmsRu = true;
        else
            return UsageError(QStringLiteral("unknown argument: %1").arg(argument));
    }
    if (previewEvent && !previewTemplate)
        return UsageError(QStringLiteral("--event goes with --preview"));
    if (previewTemplate) {
        if (headless)
            return UsageError(QStringLiteral("--preview and --headless do not go together"));
        return RunPreview(*previewTemplate, previewEvent);
    }
    if (!headless)
        return UsageError(QStringLiteral("give --headless, --preview, or only --log options for the window"));
    return LeaveProcess(
        THeadlessRunner::Run(QCoreApplication::applicationFilePath(), options, driverOptions));
}
