#pragma once

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbOutage.h"
#include "acsdb/DbWorker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The workers of a connection manager, one per thread that uses the database, and the outage they
// share. A thread's worker is released when the thread ends (told by the thread's TThreadEnd, see
// core/ThreadEnd.h), by ReleaseThread, or at the shutdown; a worker whose call was given up is
// retired and left to end on its own. Nothing here is kept in thread_local storage. Deadlines and
// the outage's pauses are read from `clock`, which must outlive the pool; the waits for worker
// threads to end are real time.
class TDbPool : public std::enable_shared_from_this<TDbPool> {
public:
    TDbPool(TLogState report, const TDbLimits& limits, const IClock& clock);

    // The calling thread's worker, started at its first call. Throws TDbError when PoolSize
    // connections are open already.
    std::shared_ptr<TDbWorker> WorkerOfThisThread();
    // Gives up the worker's running call: the thread gets a new worker at its next call.
    void Abandon(const std::shared_ptr<TDbWorker>& worker);
    // Calls that ran past their deadline while nobody waited for them are given up and count as
    // failures of the database.
    void Sweep();
    // The thread's worker closes its connection and ends (at once when it is idle).
    void ReleaseThread(std::thread::id thread);
    // Waits for the workers until `until` (real time).
    void Shutdown(std::chrono::steady_clock::time_point until);
    bool ShuttingDown() const { return FShuttingDown; }

    int Opens() const { return FOpens; }
    int Live() const { return FLive; }

    TDbOutage Outage;

    // The text of a call given up after `limit`.
    static QString OverrunText(std::chrono::milliseconds limit);

private:
    TDbWorker::THooks Hooks();
    // From the thread's TThreadEnd, on that thread as it ends.
    void ThreadEnded(std::thread::id thread);
    void JobEnded(const TDbJob& job);

    const TDbLimits FLimits;
    const IClock& FClock;
    std::atomic<int> FWorkersStarted{0}; // numbers the workers' threads
    std::atomic<bool> FShuttingDown{false};
    std::atomic<int> FOpens{0};
    std::atomic<int> FLive{0};
    std::mutex FLock;
    std::map<std::thread::id, std::shared_ptr<TDbWorker>> FWorkers;
    std::vector<std::shared_ptr<TDbWorker>> FRetired;
    std::set<std::thread::id> FWatched; // threads whose TThreadEnd will call ThreadEnded
};
