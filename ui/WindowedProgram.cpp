/*
 * Runs the program with its window. It checks that a display is named, then builds the
 * QApplication under a handler that turns Qt's fatal start message into a plain exit. It hands
 * over to a running copy when one exists. Otherwise it builds the main window with the logging
 * switches from the command line and runs the event loop until the window's Finished signal sets
 * the exit code and quits.
 */
#include "ui/WindowedProgram.h"

#include "core/ConsoleText.h"
#include "ui/DisplayCheck.h"
#include "ui/FirstHinstance.h"
#include "ui/MainWindow.h"
#include "ui/ProgramIcon.h"
#include "ui/QtTranslation.h"
#include "ui/StopSignals.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kSingleInstanceMode = 1; // copies with the same file name see each other

void PrintError(const QString& message)
{
    ConsoleText::Write(stderr, QStringLiteral("KestravaPelorin: %1\n").arg(message));
}

// A display that is named but cannot be reached ends the start in Qt with a fatal message.
void ExitOnFatalStartMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        PrintError(QStringLiteral("cannot open the window: %1\nTo run without a window use --headless.")
                       .arg(message));
        // _Exit ends the process at once, without running exit handlers and without returning into
        // Qt, which aborts after a fatal message.
        std::_Exit(1);
    }
    // Warnings and other non-debug messages still reach standard error; debug messages are
    // dropped.
    if (type != QtDebugMsg) {
        ConsoleText::Write(stderr, message + QLatin1Char('\n'));
    }
}

constexpr const char* kLogSwitches[] = {"--log-udp", "--log-tg", "--log-bd", "--log-sms"};

bool IsLogSwitch(const char* argument)
{
    for (const char* logSwitch : kLogSwitches)
        if (std::strcmp(argument, logSwitch) == 0)
            return true;
    return false;
}

bool HasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

std::filesystem::path NativePath(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    // Going through UTF-8 and char8_t keeps the path's non-ASCII characters intact when it is
    // converted to the native form.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), size_t(utf8.size())));
}

} // namespace

bool IsWindowedCommandLine(int argc, char** argv)
{
    // The loop starts at 1 to skip the program name; with no arguments it does not run at all, and
    // the window is asked for.
    for (int i = 1; i < argc; ++i)
        if (!IsLogSwitch(argv[i]))
            return false;
    return true;
}

int RunWindowedProgram(int& argc, char** argv, const TDriverOptions& driverOptions)
{
    // Without a display Qt would abort; say so plainly instead.
    if (!DisplayCheck::DisplayNamed()) {
        PrintError(QStringLiteral("no display to show the window on (DISPLAY is not set).\n"
                                  "To run without a window use --headless."));
        return 1;
    }
    const QtMessageHandler previousHandler = qInstallMessageHandler(ExitOnFatalStartMessage);
    QApplication app(argc, argv);
    // The handler is needed only while QApplication connects to the display, so the previous one
    // is put back right after.
    qInstallMessageHandler(previousHandler);
    app.setApplicationName(QStringLiteral("KestravaPelorin"));
    app.setApplicationVersion(QStringLiteral(PELORIN_VERSION));
    app.setWindowIcon(ProgramIcon());
    app.setDesktopFileName(QStringLiteral("KestravaPelorin"));
    // Hidden in the notification area the window is still the program: only its closing ends it.
    app.setQuitOnLastWindowClosed(false);
    const TQtTranslation qtTranslation;

    TFirstHinstance instance;
    // A running copy was found and activated, so this copy ends with 0.
    if (instance.ActivatePrevInstance(kSingleInstanceMode,
                                      NativePath(QCoreApplication::applicationFilePath())))
        return 0;

    TFMainOptions options;
    options.AppPath = QCoreApplication::applicationFilePath();
    options.Driver = driverOptions;
    options.LogUdp = HasArgument(argc, argv, "--log-udp");
    options.LogTg = HasArgument(argc, argv, "--log-tg");
    options.LogBd = HasArgument(argc, argv, "--log-bd");
    options.LogSmsRu = HasArgument(argc, argv, "--log-sms");
    TFMain window(std::move(options));
    // The exit code stays 0 if the event loop ends without Finished.
    int exitCode = 0;
    // Finished carries the window's exit code; quit makes exec below return.
    QObject::connect(&window, &TFMain::Finished, &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::quit();
    });
    const TStopSignals stopSignals([&window] { window.CloseUnattended(); });
    // This is registered only once the window exists, so a later copy's activation can restore it
    // from the tray through its native id.
    instance.SetMainWindow(reinterpret_cast<void*>(window.winId()), [&window] { window.RestoreFromTray(); });
    window.show();
    app.exec();
    return exitCode;
}
