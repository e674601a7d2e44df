#pragma once

#include "acsdb/ConnectionDef.h"
#include "core/Clock.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TDbConnection;

// One call to the database: the work, run on a worker's connection, and its outcome.
struct TDbJob {
    virtual ~TDbJob() = default;
    // Runs the work on `db`; throws what the work throws.
    virtual void Execute(TDbConnection& db) = 0;

    TConnectionDef Def;
    quint64 Generation = 0;      // of the definition; a connection of another one is opened afresh
    bool Retry = false;          // may run once more on a fresh connection after a lost link
    IClock::TTimePoint Deadline; // on the manager's clock: after this the caller gives the call up
    // On the manager's clock, read by the caller: the worker reads no clock, as it may outlive it.
    IClock::TTimePoint HandedOver;

    // Guarded by the worker's lock.
    bool Done = false;
    bool Abandoned = false; // nobody waits for it and its outcome counts for nothing
    std::exception_ptr Failure;
};

// A job that returns a value.
template <typename R>
struct TDbJobOf final : TDbJob {
    explicit TDbJobOf(std::function<R(TDbConnection&)> work)
        : Work(std::move(work))
    {
    }
    void Execute(TDbConnection& db) override { Result.emplace(Work(db)); }

    std::function<R(TDbConnection&)> Work;
    std::optional<R> Result;
};

// Runs `job` on `db`, the same way on every road: a connection whose SQLite file was replaced is
// dropped first (looked at as TDbConnection::FileReplaced says, on `now`); after a lost link the
// connection is dropped, and a job that may run twice (Retry) runs once more on a fresh one when
// the link had been open before the call. The failure is kept in job.Failure; the statements
// release what they hold. Returns how many connections it opened.
int RunDbJob(TDbJob& job, TDbConnection& db, IClock::TTimePoint now);

// The kept connection of one thread that uses the database, and the thread that runs its calls.
// The caller hands over one job at a time and waits for it as long as it is willing to; a call
// that overruns is given up by its caller and the worker is retired: it ends once the call comes
// back (the connection it used is closed then, on its own thread) and a new worker serves the next
// call. So a database that never answers costs a stuck thread, never a stuck caller.
//
// Workers run detached and keep themselves alive; Finished tells when one has ended. The call's
// deadline is read from the injected clock; how long somebody waits for a worker thread to end is
// real time (a thread ends in real time, whatever clock the program's timers read).
class TDbWorker : public std::enable_shared_from_this<TDbWorker> {
public:
    // Told of every job's outcome that is not abandoned, and of the connections it opens, on the
    // worker's thread.
    struct THooks {
        std::function<void(const TDbJob&)> JobEnded;
        std::function<void()> Opened;
        std::function<void()> WorkerEnded;
    };

    // `clock` must outlive the worker's callers; the thread is named `threadName`.
    static std::shared_ptr<TDbWorker> Start(THooks hooks, const IClock& clock, std::string threadName);

    TDbWorker(const TDbWorker&) = delete;
    TDbWorker& operator=(const TDbWorker&) = delete;

    // False when a job is still running.
    bool Submit(std::shared_ptr<TDbJob> job);
    bool Busy() const;
    // The deadline of the running job, when one runs and nobody has given it up yet.
    std::optional<IClock::TTimePoint> RunningDeadline() const;
    bool Connected() const;
    // Waits until `job` is done, the clock reaches `until` or `cancelled` says so (checked at
    // least every 50 ms).
    bool Wait(const TDbJob& job, IClock::TTimePoint until, const std::function<bool()>& cancelled) const;
    // The failure of a job that is done, taken over by the caller: it is then released on the
    // caller's thread, never on the worker's while the caller still reads it.
    std::exception_ptr TakeFailure(TDbJob& job) const;
    // The running job, if any, is given up; the worker ends when it is idle.
    void Retire();
    bool Finished() const;
    // `until` is real time: see above.
    bool WaitFinished(std::chrono::steady_clock::time_point until) const;

private:
    TDbWorker(THooks hooks, const IClock& clock);
    void Run();
    void RunJob(TDbJob& job, std::unique_ptr<TDbConnection>& db, quint64& generation) const;

    const THooks FHooks;
    const IClock& FClock;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::shared_ptr<TDbJob> FJob;
    bool FConnected = false;
    bool FRetired = false;
    bool FFinished = false;
};
