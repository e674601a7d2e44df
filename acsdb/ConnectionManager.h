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
// a thread without one keeps its connection until ReleaseThisThread or Shutdown. Each call runs on
// a worker thread that belongs to that connection, so its caller waits at most the call's time
// limit, whatever the driver does: a call that overruns is given up and reported, and the
// connection it was stuck in is never used again.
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
    const TDbLimits& Limits() const { return FLimits; }

private:
    void Run(const std::shared_ptr<TDbJob>& job, const TDbCallOptions& options) const;

    const TDbLimits FLimits;
    const IClock& FClock;
    const std::shared_ptr<TDbPool> FPool;
    mutable std::atomic<quint64> FCalls{0};
    mutable std::mutex FLock;
    std::optional<TConnectionDef> FKv;
    quint64 FGeneration = 0;
};

#include "acsdb/DbWorker.h"

template <typename R>
R TConnectionManager::Call(std::function<R(TDbConnection&)> work, const TDbCallOptions& options) const
{
    const auto job = std::make_shared<TDbJobOf<R>>(std::move(work));
    Run(job, options);
    return std::move(*job->Result);
}
