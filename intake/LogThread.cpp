/*
 * Runs the poller's routine on a thread of its own. After the start delay it asks for the newest
 * id, then polls for rows after it until stopped, handing each row on as an event. FLock and
 * FChanged carry the stop and finished flags: RequestStop wakes every Pause and WaitFinished, and
 * Run sets FFinished as its last step.
 */
#include "intake/LogThread.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <cmath>
#include <exception>
#include <utility>

namespace {

const QString kStarted = QStringLiteral("Чтение событий запущено");
const QString kStopped = QStringLiteral("Чтение событий остановлено");

} // namespace

QString StripBraces(const QString& text)
{
    // An empty string stays empty.
    QString stripped = text.mid(1);
    stripped.chop(1);
    return stripped;
}

bool AboveTemperatureLimit(std::int32_t tenths, double limitDegrees)
{
    // Example: a limit of 37.5 gives 375, so 376 passes and 375 does not. With a NaN limit every
    // comparison is false, so the isnan test lets all through.
    const double threshold = limitDegrees * 10.0;
    return tenths > threshold || std::isnan(threshold);
}

TLogThread::TLogThread(const TConnectionManager& manager, TLogState logState, TlogMess logMess,
                       TLogThreadTiming timing, const IClock& clock)
    : FLog(manager)
    , FLogState(std::move(logState))
    , FLogMess(std::move(logMess))
    , FTiming(timing)
    , FClock(clock)
{
}

TLogThread::~TLogThread()
{
    RequestStop();
    Join();
}

void TLogThread::Start()
{
    FThread = std::thread([this] {
        SetCurrentThreadName("log-poll");
        TThreadEnd threadEnd;
        Run();
    });
}

void TLogThread::RequestStop()
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
}

bool TLogThread::StopRequested() const
{
    std::lock_guard lock(FLock);
    return FStop;
}

bool TLogThread::Finished() const
{
    std::lock_guard lock(FLock);
    return FFinished;
}

bool TLogThread::WaitFinished(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(FLock);
    return FClock.WaitFor(FChanged, lock, limit, [this] { return FFinished; });
}

void TLogThread::Join()
{
    if (FThread.joinable())
        FThread.join();
}

bool TLogThread::Pause(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(FLock);
    return !FClock.WaitFor(FChanged, lock, duration, [this] { return FStop; });
}

void TLogThread::Report(const QString& text) const
{
    if (FLogState)
        FLogState(TobjLog, TstProc, text);
}

void TLogThread::ReportFailure(const TEventLogFailure& failure) const
{
    if (!failure.Outage && !StopRequested())
        Report(failure.Text);
}

void TLogThread::Run()
{
    // A stop during the start delay skips every query, leaving only the stop report.
    if (Pause(FTiming.StartDelay)) {
        // A stop does not wait for the database.
        const TEventLog::TCancelled stopped = [this] { return StopRequested(); };
        while (!StopRequested()) {
            // The newest id at the start is the baseline: rows already in the table are never
            // handed on.
            const TEventLogStart start = FLog.NewestId(stopped);
            if (start.Failure) {
                ReportFailure(*start.Failure);
                // Paced: a failure that comes back at once must not flood the log.
                Pause(FTiming.PollPause);
                continue;
            }
            if (!StopRequested())
                Report(kStarted);
            // Returns only once a stop is requested, so the newest id is queried again only after
            // it failed.
            PollUntilStopped(start.NewestId);
        }
    }
    Report(kStopped);
    {
        std::lock_guard lock(FLock);
        // Set under the lock before the notify, so a waiting WaitFinished cannot miss it.
        FFinished = true;
    }
    FChanged.notify_all();
}

void TLogThread::PollUntilStopped(std::int64_t lastId)
{
    const TEventLog::TCancelled stopped = [this] { return StopRequested(); };
    bool failureReported = false; // a failure of this run was reported and no poll has succeeded since
    while (!StopRequested()) {
        const TEventLogRows read = FLog.RowsAfter(lastId, stopped);
        const std::optional<TEventLogFailure> failure =
            read.Failure ? read.Failure : HandOn(read.Rows, lastId);
        if (failure) {
            if (!failureReported)
                ReportFailure(*failure);
            // Example: an outage is never reported and leaves the flag false, so a later failure
            // of another kind still reports. Two other failures in a row report once, until a poll
            // succeeds.
            failureReported = failureReported || !failure->Outage;
        } else {
            failureReported = false;
        }
        Pause(FTiming.PollPause);
    }
}

std::optional<TEventLogFailure> TLogThread::HandOn(const std::vector<TEventLogRow>& rows,
                                                   std::int64_t& lastId) const
{
    try {
        for (const TEventLogRow& row : rows) {
            // After a stop the remaining rows skip the callback; the loop ends right after, so
            // their ids no longer matter.
            if (!StopRequested() && FLogMess)
                FLogMess(RowToMes(row));
            // Only now: a row whose handling failed is read again at the next poll.
            lastId = row.Id;
        }
    } catch (const std::exception& error) {
        return TEventLogFailure{false, QStringLiteral("Exception ") + QString::fromUtf8(error.what())};
    }
    return std::nullopt;
}

TMes TLogThread::RowToMes(const TEventLogRow& row)
{
    TMes mes = row.Mes;
    mes.DriverId = StripBraces(mes.DriverId);
    mes.EmployeeId = StripBraces(mes.EmployeeId);
    mes.MessFromBase = true;
    return mes;
}
