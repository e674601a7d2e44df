#pragma once

#include "core/BotTypes.h"

#include <QString>
#include <QStringList>

#include <cstddef>

struct TDriverOptions;

// KestravaPelorin without a window: the driver is created and initialised, the channels saved as
// on are started as the main window does, and every status report becomes one line on standard
// output until SIGINT, SIGTERM or SIGHUP.
class THeadlessRunner {
public:
    struct TOptions {
        bool LogUdp = false;
        bool LogTg = false;
        bool LogBd = false;
        bool LogSmsRu = false;
    };

    // Returns the process exit code. The stop signals must have been intercepted already
    // (HeadlessStop::Intercept, first thing in main).
    static int Run(const QString& appPath, const TOptions& options, const TDriverOptions& driverOptions);

    // "yyyy-MM-dd HH:mm:ss.zzz<TAB>Tobj<TAB>TStatus<TAB>text" with \\, \t, \r, \n escaped and every
    // other C0 control character written as \xHH.
    static QString FormatReport(const QDateTime& at, Tobj obj, TStatus status, const QString& text);

    // The line (TObjNone, TstProc) that says how many report lines standard output did not take.
    static QString DroppedLinesReport(std::size_t dropped);
};
