#pragma once

#include "core/BotTypes.h"
#include "intake/LogThread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class IStatusSink;
class TConnectionManager;
class TSettings;

// The event log poller as a switch: starts and stops the poller thread, handles the events it
// reads (reported when LogBd is on, passed on when their temperature is above BdTmpLimit) and
// keeps the threads that a stop left finishing a query until they can be joined.
//
// Threads: Start and Stop run on the window's thread; the event handling on the poller's thread.
// After Close nothing starts again and no poller thread is left: once it has returned no callback
// runs any more.
class TLogPoller {
public:
    struct TOptions {
        TLogThreadTiming Timing;
        // How long Stop waits for the thread (on the clock) before leaving it to finish on its own.
        std::chrono::milliseconds StopWait{1000};
    };
    using TPassOn = std::function<void(TMes)>;

    // Every part must outlive the poller; `passOn` takes the events above the threshold. The
    // clock times the poller's waits.
    TLogPoller(TOptions options, const TConnectionManager& database, const TSettings& settings,
               const IStatusSink& status, TPassOn passOn, const IClock& clock = RealClock());
    ~TLogPoller(); // Close

    TLogPoller(const TLogPoller&) = delete;
    TLogPoller& operator=(const TLogPoller&) = delete;

    bool Active() const;
    // False when a poller already runs, after Close, or when the thread cannot be started.
    bool Start();
    // Asks the poller to stop and waits StopWait for it; one still busy with a query is left to
    // finish and joined by Close at the latest.
    bool Stop();
    // Stop, then join every thread still finishing; nothing starts afterwards.
    void Close();

private:
    // Event callback of the poller, on its thread: reported when LogBd is on, passed on when its
    // temperature is above BdTmpLimit (or the limit is not a number).
    void BdMes(const TMes& Mes);
    void ReapFinished();

    const TOptions FOptions;
    const TConnectionManager& FDatabase;
    const TSettings& FSettings;
    const IStatusSink& FStatus;
    const TPassOn FPassOn;
    const IClock& FClock;

    mutable std::mutex FLock;
    bool FClosed = false;
    std::unique_ptr<TLogThread> FThread;
    std::vector<std::unique_ptr<TLogThread>> FRetired; // stopped, still finishing
};
