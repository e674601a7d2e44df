#pragma once

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbOutage.h"
#include "acsdb/DbThreadSlot.h"
#include "acsdb/DbWorker.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The workers of a connection manager, one per thread that uses the database, the slots of the
// threads that run their own calls, and the outage they share. A thread's worker is released when
// the thread ends (told by the thread's TThreadEnd, see core/ThreadEnd.h), by ReleaseThread, or at
// the shutdown; a worker whose call was given up is retired and left to end on its own. A slot is
// made only for a thread that holds a TThreadEnd and closes on its thread as the thread ends, by
// ReleaseSlotOfThisThread, or at the thread's first call after the shutdown. Workers and slots both
// count against PoolSize. The only thread_local is a plain one-entry cache of the calling thread's
// slot, which finds it without a lock. Deadlines and the outage's pauses are read from `clock`,
// which must outlive the pool; the waits for worker threads to end are real time.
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
    // Sweep, when a call left running may have passed its deadline by `now`.
    void SweepIfDue(IClock::TTimePoint now);
    // A call goes on without its caller until `deadline`: the next SweepIfDue after it sweeps.
    void LeftRunning(IClock::TTimePoint deadline);

    // The calling thread's slot, made at its first call; null when the thread holds no TThreadEnd
    // (nobody would close it). Throws TDbError when PoolSize connections are open already.
    TDbThreadSlot* SlotOfThisThread();
    // Closes the calling thread's slot, if it has one.
    void ReleaseSlotOfThisThread();
    // A call that ran on its caller's thread opened `opens` connections.
    void CountOpens(int opens) { FOpens += opens; }
    // Tells the outage what the job's outcome says of the database.
    void JobEnded(const TDbJob& job);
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
    // On the slot's thread, as the thread ends or lets the slot go.
    void SlotEnded(const std::shared_ptr<TDbThreadSlot>& slot);
    void NoteNextSweep(IClock::TTimePoint deadline);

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
    std::map<std::thread::id, std::shared_ptr<TDbThreadSlot>> FSlots;
    // The earliest deadline of a call left running, as the clock's count; no call: the largest.
    std::atomic<IClock::TTimePoint::rep> FNextSweep{IClock::TTimePoint::max().time_since_epoch().count()};
    const std::uint64_t FSerial; // tells this pool from one made later at the same address
};
