#pragma once

#include "acsdb/ConnectionDef.h"
#include "acsdb/DbOutage.h"
#include "core/BotTypes.h"
#include "core/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TDbConnection;
class TDbPool;
struct TDbJob;

// How long the database may take, how many connections it may have, and the pauses of an outage.
struct TDbLimits {
    // A login and a statement each; a call may take both (plus a moment for the driver's own
    // time-out to speak first) before its caller gives it up.
    std::chrono::milliseconds Login{TConnectionDef::kCommandTimeoutMs};
    std::chrono::milliseconds Command{TConnectionDef::kCommandTimeoutMs};
    int PoolSize = 20; // connections open at once, given-up calls still running included
    TDbBackoff Backoff;
    // A call to an SQLite file on a thread that holds a TThreadEnd runs on that thread (see
    // TConnectionManager); off: every call goes to a worker.
    bool SqliteOnCaller = true;
};

// How one call waits.
struct TDbCallOptions {
    // The work only reads, or writes what writing twice leaves the same: after a link that broke
    // since the last call it runs once more on a fresh connection.
    bool Retry = false;
    // Wait at most this long: then TDbPending is thrown and the call goes on without its caller
    // (its failure still counts towards an outage). Unset: wait up to the call's time limit.
    std::optional<std::chrono::milliseconds> Patience;
    // Stop waiting when this says so (checked every 50 ms); the call is given up.
    std::function<bool()> Cancelled;
};

// The connection definition "KV" and the connections opened from it.
//
// Every thread that uses the database gets one kept connection of its own, opened at its first
// call, re-opened when a call finds it broken (or its SQLite file replaced) and when the definition
// changes, and closed when the thread ends; its prepared statements are kept with it. The end of a
// thread is told by the TThreadEnd that every thread the program starts holds (core/ThreadEnd.h);
// a thread without one keeps its connection until ReleaseThisThread or Shutdown. A call to SQL
// Server runs on a worker thread that belongs to that connection, so its caller waits at most the
// call's time limit, whatever the driver does: a call that overruns is given up and reported, and
// the connection it was stuck in is never used again.
//
// An SQLite file needs no worker: its driver has no link that could fall silent, and a wait for a
// lock is bounded by the busy time-out. So on a thread that holds a TThreadEnd a call to an SQLite
// file runs on the thread itself, on its kept connection, unless its caller may cancel it. A read with a
// patience of its own does not wait for a lock there: one that meets a lock goes on through the thread's
// worker, which waits the full busy time-out, within what is left of the patience. A call that ran past its
// limit all the same counts as one that overran. SQL Server and threads without a TThreadEnd always go
// through a worker. The thread's own connection counts like a worker's and closes as the thread ends; a
// replaced file is seen up to a second late (at once after a failed statement).
//
// After a call fails for want of the database an outage begins (TDbOutage): calls are turned away
// at once with TDbUnavailable until the pause is over, and the beginning and the end of the outage
// are reported once each.
//
// The calls' time limits, the patience of their callers and the outage's pauses are read from
// `clock`, which must outlive the manager.
class TConnectionManager {
public:
    explicit TConnectionManager(TLogState report = {}, TDbLimits limits = {},
                                const IClock& clock = RealClock());
    ~TConnectionManager(); // Shutdown

    TConnectionManager(const TConnectionManager&) = delete;
    TConnectionManager& operator=(const TConnectionManager&) = delete;

    // Replaces the definition: there is never more than one "KV". Kept connections re-open.
    void Define(const TConnectionDef& def);
    // Drops the definition; later calls fail until the next Define.
    void Close();
    std::optional<TConnectionDef> Definition() const;
    // Every wait ends now and later calls fail at once; calls still running are given up. Waits
    // a moment for their threads, never long.
    void Shutdown();

    // Runs `work` on the calling thread's kept connection and returns its result. Throws what the
    // work throws (TDbError), TDbUnavailable when the database is in an outage or the manager shut
    // down, TDbPending when the caller's patience ran out. Capture by value: a call given up may
    // still run after its caller has left.
    template <typename R>
    R Call(std::function<R(TDbConnection&)> work, const TDbCallOptions& options = {}) const;

    // Closes the calling thread's kept connection now instead of when the thread ends: for a
    // thread that uses the database once and then lives on for other work, or one that holds no
    // TThreadEnd.
    void ReleaseThisThread() const;

    bool InOutage() const;
    // Connections opened so far, and those open (or being opened) now.
    int Opens() const;
    int OpenConnections() const;
    // Calls begun so far, those turned away included: a call counted after a moment began after it.
    quint64 Calls() const { return FCalls; }
    // Calls handed to a worker thread so far.
    quint64 Handovers() const { return FHandovers; }
    const TDbLimits& Limits() const { return FLimits; }

private:
    // How a call tried on its caller's thread goes on.
    enum class THere { Done, NotHere, Admitted };

    // Runs `work` on the calling thread's own connection when the call may run there. Admitted:
    // it met a lock, or the definition changed under it; the worker takes it over, the outage
    // having let it through already. Throws as Call does.
    THere RunHere(const std::function<void(TDbConnection&)>& work, const TDbCallOptions& options,
                  IClock::TTimePoint began) const;
    void Run(const std::shared_ptr<TDbJob>& job, const TDbCallOptions& options) const;
    // Hands the job to the thread's worker and waits for it, at most until `patientUntil`.
    void Hop(const std::shared_ptr<TDbJob>& job, const TDbCallOptions& options,
             std::optional<IClock::TTimePoint> patientUntil) const;
    // When the caller of a call that began at `began` stops waiting; none: at the call's limit.
    static std::optional<IClock::TTimePoint> PatientUntil(const TDbCallOptions& options,
                                                          IClock::TTimePoint began);

    const TDbLimits FLimits;
    const IClock& FClock;
    const std::shared_ptr<TDbPool> FPool;
    mutable std::atomic<quint64> FCalls{0};
    mutable std::atomic<quint64> FHandovers{0};
    mutable std::mutex FLock;
    std::shared_ptr<const TConnectionDef> FKv;
    // Moves with every Define and Close; read without the lock to see whether a copy is stale.
    std::atomic<quint64> FGeneration{0};
    std::atomic<bool> FSqlite{false};
};

#include "acsdb/DbWorker.h"

template <typename R>
R TConnectionManager::Call(std::function<R(TDbConnection&)> work, const TDbCallOptions& options) const
{
    const IClock::TTimePoint began = FClock.Now();
    std::optional<R> result;
    const THere here =
        RunHere([&result, &work](TDbConnection& db) { result.emplace(work(db)); }, options, began);
    if (here == THere::Done)
        return std::move(*result);
    const auto job = std::make_shared<TDbJobOf<R>>(std::move(work));
    if (here == THere::NotHere)
        Run(job, options);
    else
        Hop(job, options, PatientUntil(options, began));
    return std::move(*job->Result);
}
