#include "acsdb/ConnectionManager.h"

#include "acsdb/DbError.h"
#include "acsdb/DbPool.h"
#include "acsdb/DbThreadSlot.h"
#include "core/ThreadEnd.h"

#include <thread>

namespace {

// A driver that keeps its own time-outs speaks first, with its own words.
constexpr std::chrono::milliseconds kGrace{500};
// How long a stop waits for calls still running before it leaves them to end on their own.
constexpr std::chrono::milliseconds kShutdownWait{1000};

} // namespace

TConnectionManager::TConnectionManager(TLogState report, TDbLimits limits, const IClock& clock)
    : FLimits(limits)
    , FClock(clock)
    , FPool(std::make_shared<TDbPool>(std::move(report), limits, clock))
{
}

TConnectionManager::~TConnectionManager() { Shutdown(); }

void TConnectionManager::Define(const TConnectionDef& def)
{
    {
        std::lock_guard lock(FLock);
        FKv = std::make_shared<const TConnectionDef>(def.WithTimeouts(FLimits.Login, FLimits.Command));
        FSqlite = def.Dialect == TSqlDialect::Sqlite;
        ++FGeneration;
    }
    // Another database: what was said of the last one says nothing of this one.
    FPool->Outage.Reset();
}

void TConnectionManager::Close()
{
    std::lock_guard lock(FLock);
    FKv.reset();
    FSqlite = false;
    ++FGeneration;
}

std::optional<TConnectionDef> TConnectionManager::Definition() const
{
    std::lock_guard lock(FLock);
    if (!FKv)
        return std::nullopt;
    return *FKv;
}

// Real time: it waits for threads to end, not for a timer.
void TConnectionManager::Shutdown() { FPool->Shutdown(std::chrono::steady_clock::now() + kShutdownWait); }

void TConnectionManager::ReleaseThisThread() const
{
    FPool->ReleaseThread(std::this_thread::get_id());
    FPool->ReleaseSlotOfThisThread();
}

bool TConnectionManager::InOutage() const { return FPool->Outage.Active(); }

int TConnectionManager::Opens() const { return FPool->Opens(); }

int TConnectionManager::OpenConnections() const { return FPool->Live(); }

std::optional<IClock::TTimePoint> TConnectionManager::PatientUntil(const TDbCallOptions& options,
                                                                   IClock::TTimePoint began)
{
    if (!options.Patience)
        return std::nullopt;
    return began + *options.Patience;
}

namespace {

// The failure of a call as its caller hears of it.
[[noreturn]] void RethrowToCaller(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TDbUnavailable&) {
        throw;
    } catch (const TDbError& error) {
        // Reported as the outage (or within one already reported).
        if (error.ConnectionLost())
            throw TDbUnavailable(error.Message());
        throw;
    }
}

// A call run at once on its caller's thread: nothing of it is copied or allocated.
struct TJobHere final : TDbJob {
    TJobHere(TDbThreadSlot& slot, std::chrono::milliseconds lockWait,
             const std::function<void(TDbConnection&)>& work)
        : Slot(slot)
        , LockWait(lockWait)
        , Work(work)
    {
    }
    void Execute(TDbConnection& db) override
    {
        Slot.WaitForLocks(db, LockWait);
        Work(db);
    }

    TDbThreadSlot& Slot;
    const std::chrono::milliseconds LockWait;
    const std::function<void(TDbConnection&)>& Work;
};

bool MetALock(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TDbError& error) {
        return error.Busy();
    } catch (...) {
    }
    return false;
}

} // namespace

TConnectionManager::THere TConnectionManager::RunHere(const std::function<void(TDbConnection&)>& work,
                                                      const TDbCallOptions& options,
                                                      IClock::TTimePoint began) const
{
    // A caller that may cancel waits where it can leave. A caller with a patience of its own
    // must not wait for a lock here: its read meets the lock at once and goes on through the
    // worker, which runs it again (so only a read may).
    const bool patient = options.Patience.has_value();
    if (!FLimits.SqliteOnCaller || options.Cancelled || (patient && !options.Retry) ||
        !FSqlite.load(std::memory_order_relaxed) || !TThreadEnd::Held())
        return THere::NotHere;
    if (FPool->ShuttingDown()) {
        FPool->ReleaseSlotOfThisThread();
        return THere::NotHere; // turned away there
    }
    ++FCalls;
    FPool->SweepIfDue(began);
    if (!FPool->Outage.Admit())
        throw TDbUnavailable(QStringLiteral("The database is out of reach; it is tried again after a pause"));
    TDbThreadSlot* const slot = FPool->SlotOfThisThread();
    if (slot->Generation() != FGeneration.load()) {
        std::lock_guard lock(FLock);
        slot->Adopt(FKv, FGeneration);
    }
    if (!slot->RunsHere()) {
        // Another kind of database now: its calls go to the worker.
        FPool->ReleaseSlotOfThisThread();
        return THere::Admitted;
    }

    const std::chrono::milliseconds lockWait = patient ? std::chrono::milliseconds(0) : FLimits.Command;
    TJobHere job(*slot, lockWait, work);
    job.Retry = options.Retry;
    FPool->CountOpens(RunDbJob(job, slot->Connection(), began));
    const std::chrono::milliseconds limit = FLimits.Login + FLimits.Command;
    if (FClock.Now() >= began + limit + kGrace) {
        // Its caller has waited as long as for a call given up: so it counts, whatever it found.
        slot->Drop();
        const QString text = TDbPool::OverrunText(limit);
        FPool->Outage.Failed(text);
        throw TDbUnavailable(text);
    }
    if (patient && MetALock(job.Failure))
        return THere::Admitted;
    FPool->JobEnded(job);
    if (job.Failure)
        RethrowToCaller(job.Failure);
    return THere::Done;
}

void TConnectionManager::Run(const std::shared_ptr<TDbJob>& job, const TDbCallOptions& options) const
{
    ++FCalls;
    FPool->Sweep();
    if (FPool->ShuttingDown())
        throw TDbUnavailable(QStringLiteral("The database connections are closed"));
    {
        std::lock_guard lock(FLock);
        if (!FKv) {
            throw TDbError(QStringLiteral("ConnectionError"),
                           QStringLiteral("The connection definition \"KV\" is not set up"));
        }
    }
    if (!FPool->Outage.Admit())
        throw TDbUnavailable(QStringLiteral("The database is out of reach; it is tried again after a pause"));
    Hop(job, options, PatientUntil(options, FClock.Now()));
}

void TConnectionManager::Hop(const std::shared_ptr<TDbJob>& job, const TDbCallOptions& options,
                             std::optional<IClock::TTimePoint> patientUntil) const
{
    if (FPool->ShuttingDown())
        throw TDbUnavailable(QStringLiteral("The database connections are closed"));
    {
        std::lock_guard lock(FLock);
        if (!FKv) {
            throw TDbError(QStringLiteral("ConnectionError"),
                           QStringLiteral("The connection definition \"KV\" is not set up"));
        }
        job->Def = *FKv;
        job->Generation = FGeneration;
    }
    job->Retry = options.Retry;

    const std::shared_ptr<TDbWorker> worker = FPool->WorkerOfThisThread();
    const std::chrono::milliseconds limit = FLimits.Login + FLimits.Command;
    const IClock::TTimePoint now = FClock.Now();
    job->HandedOver = now;
    job->Deadline = now + limit + kGrace;
    // A call this thread left before it ended is still running.
    if (!worker->Submit(job))
        throw TDbPending();
    ++FHandovers;

    const IClock::TTimePoint until = patientUntil ? std::min(job->Deadline, *patientUntil) : job->Deadline;
    const auto cancelled = [this, &options] {
        return FPool->ShuttingDown() || (options.Cancelled && options.Cancelled());
    };
    if (worker->Wait(*job, until, cancelled)) {
        const std::exception_ptr failure = worker->TakeFailure(*job);
        if (failure)
            RethrowToCaller(failure);
        return;
    }
    if (cancelled()) {
        FPool->Abandon(worker);
        throw TDbUnavailable(QStringLiteral("The call was given up: the program is stopping"));
    }
    if (FClock.Now() >= job->Deadline) {
        FPool->Abandon(worker);
        const QString text = TDbPool::OverrunText(limit);
        FPool->Outage.Failed(text);
        throw TDbUnavailable(text);
    }
    FPool->LeftRunning(job->Deadline);
    throw TDbPending();
}
