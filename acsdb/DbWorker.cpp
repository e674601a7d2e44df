#include "acsdb/DbWorker.h"

#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "core/DetachedThreads.h"
#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <thread>
#include <utility>

namespace {

// How often a wait for a call looks whether its caller gave it up.
constexpr std::chrono::milliseconds kCancelCheck{50};

} // namespace

std::shared_ptr<TDbWorker> TDbWorker::Start(THooks hooks, const IClock& clock, std::string threadName)
{
    std::shared_ptr<TDbWorker> worker(new TDbWorker(std::move(hooks), clock));
    // Detached: a worker stuck in a call that never comes back must not hold anybody up, and it
    // keeps itself alive until it ends.
    DetachedThreads::Started();
    std::thread([worker, threadName = std::move(threadName)]() mutable {
        SetCurrentThreadName(threadName.c_str());
        {
            TThreadEnd threadEnd;
            worker->Run();
        }
        worker.reset();
        DetachedThreads::Ended();
    }).detach();
    return worker;
}

TDbWorker::TDbWorker(THooks hooks, const IClock& clock)
    : FHooks(std::move(hooks))
    , FClock(clock)
{
}

bool TDbWorker::Submit(std::shared_ptr<TDbJob> job)
{
    {
        std::lock_guard lock(FLock);
        if (FJob || FRetired)
            return false;
        FJob = std::move(job);
    }
    FChanged.notify_all();
    return true;
}

bool TDbWorker::Busy() const
{
    std::lock_guard lock(FLock);
    return FJob != nullptr;
}

std::optional<IClock::TTimePoint> TDbWorker::RunningDeadline() const
{
    std::lock_guard lock(FLock);
    if (!FJob || FJob->Abandoned)
        return std::nullopt;
    return FJob->Deadline;
}

bool TDbWorker::Connected() const
{
    std::lock_guard lock(FLock);
    return FConnected;
}

bool TDbWorker::Wait(const TDbJob& job, IClock::TTimePoint until,
                     const std::function<bool()>& cancelled) const
{
    const auto givenUp = [&cancelled] { return cancelled && cancelled(); };
    std::unique_lock lock(FLock);
    while (!job.Done) {
        const IClock::TTimePoint now = FClock.Now();
        if (now >= until || givenUp())
            return false;
        // Nobody tells of a cancellation: it is looked at between slices of the wait.
        FClock.WaitUntil(FChanged, lock, std::min(until, now + kCancelCheck),
                         [&job, &givenUp] { return job.Done || givenUp(); });
    }
    return true;
}

std::exception_ptr TDbWorker::TakeFailure(TDbJob& job) const
{
    std::lock_guard lock(FLock);
    return std::exchange(job.Failure, nullptr);
}

void TDbWorker::Retire()
{
    {
        std::lock_guard lock(FLock);
        FRetired = true;
        if (FJob)
            FJob->Abandoned = true;
    }
    FChanged.notify_all();
}

bool TDbWorker::Finished() const
{
    std::lock_guard lock(FLock);
    return FFinished;
}

bool TDbWorker::WaitFinished(std::chrono::steady_clock::time_point until) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_until(lock, until, [this] { return FFinished; });
}

void TDbWorker::Run()
{
    std::unique_ptr<TDbConnection> db;
    quint64 generation = 0;
    for (;;) {
        std::shared_ptr<TDbJob> job;
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FJob != nullptr || FRetired; });
            if (!FJob)
                break;
            job = FJob;
        }
        RunJob(*job, db, generation);
        bool abandoned = false;
        {
            std::lock_guard lock(FLock);
            FConnected = db && db->IsOpen();
            abandoned = job->Abandoned;
        }
        // Told before the caller hears of it, so that an outage is reported before anything the
        // caller does next.
        if (!abandoned && FHooks.JobEnded)
            FHooks.JobEnded(*job);
        {
            std::lock_guard lock(FLock);
            job->Done = true;
            FJob.reset();
        }
        FChanged.notify_all();
    }
    // The connection is closed on the thread that opened it.
    db.reset();
    if (FHooks.WorkerEnded)
        FHooks.WorkerEnded();
    {
        std::lock_guard lock(FLock);
        FConnected = false;
        FFinished = true;
    }
    FChanged.notify_all();
}

void TDbWorker::RunJob(TDbJob& job, std::unique_ptr<TDbConnection>& db, quint64& generation) const
{
    if (!db || generation != job.Generation) {
        db = std::make_unique<TDbConnection>(job.Def);
        generation = job.Generation;
    }
    const int opened = RunDbJob(job, *db, job.HandedOver);
    if (FHooks.Opened) {
        for (int i = 0; i < opened; ++i)
            FHooks.Opened();
    }
}

int RunDbJob(TDbJob& job, TDbConnection& db, IClock::TTimePoint now)
{
    if (db.FileReplaced(now))
        db.Drop();
    const bool wasOpen = db.IsOpen();
    const int opensBefore = db.Opens();
    try {
        try {
            job.Execute(db);
        } catch (const TDbError& error) {
            if (!error.ConnectionLost())
                throw;
            // The connection is not used again; a read that met a link broken since the last call
            // is tried once more on a fresh one.
            db.Drop();
            if (!wasOpen || !job.Retry || !error.WorthRetrying())
                throw;
            job.Execute(db);
        }
    } catch (...) {
        job.Failure = std::current_exception();
        // A file replaced under the connection may be why: it is looked at before the next call.
        db.CheckFileSoon();
    }
    try {
        db.FinishQueries();
    } catch (...) {
    }
    return db.Opens() - opensBefore;
}
