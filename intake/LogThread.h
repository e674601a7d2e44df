#pragma once

#include "acsdb/EventLog.h"
#include "core/BotTypes.h"
#include "core/Clock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TConnectionManager;

// How long the poller waits, on its clock. The program uses the defaults; tests shorten them.
struct TLogThreadTiming {
    std::chrono::milliseconds StartDelay{8000}; // before the first query
    std::chrono::milliseconds PollPause{3000};  // after every poll, and after a failed start query
};

// Watches the access-control database's event table for new rows and hands each one, as a TMes,
// to the event callback; reports its start, its stop and its failures through the status
// callback. Only rows added after it started are handled, oldest first.
//
// Threads: the routine runs on a thread of its own, which also calls both callbacks. A stop
// request ends every wait at once; the routine then finishes the query it may be running, makes
// its final report and ends. The destructor requests the stop and joins, so once it has returned
// no callback runs any more.
class TLogThread {
public:
    // The manager and the clock must outlive the object.
    TLogThread(const TConnectionManager& manager, TLogState logState, TlogMess logMess,
               TLogThreadTiming timing, const IClock& clock = RealClock());
    ~TLogThread();

    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    void Start();
    void RequestStop();
    bool StopRequested() const;
    // True once the routine has ended (after its final report).
    bool Finished() const;
    // Waits at most `limit` (on the clock) for the routine to end; true when it has.
    bool WaitFinished(std::chrono::milliseconds limit) const;
    void Join();

    // One log row as the event the poller hands on: ids without braces, marked as read by it.
    static TMes RowToMes(const TEventLogRow& row);

private:
    void Run();
    void PollUntilStopped(std::int64_t lastId);
    // Says what failed, unless the failure is an outage (its manager reported it) or a stop
    // ended the read.
    // Hands the rows to the event callback in order, moving `lastId` past each one handled; what
    // a failing callback threw.
    std::optional<TEventLogFailure> HandOn(const std::vector<TEventLogRow>& rows, std::int64_t& lastId) const;
    void ReportFailure(const TEventLogFailure& failure) const;
    // Sleeps unless a stop is requested meanwhile; false when it was.
    bool Pause(std::chrono::milliseconds duration) const;
    void Report(const QString& text) const;

    const TEventLog FLog;
    const TLogState FLogState;
    const TlogMess FLogMess;
    const TLogThreadTiming FTiming;
    const IClock& FClock;

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    bool FStop = false;
    bool FFinished = false;
    std::thread FThread;
};

// Removes the first and then the last character: "{ABC}" gives "ABC", one character gives "".
QString StripBraces(const QString& text);

// Whether a measured temperature (tenths of a degree) is above a limit in degrees. A limit that is
// not a number lets every temperature through.
bool AboveTemperatureLimit(std::int32_t tenths, double limitDegrees);
