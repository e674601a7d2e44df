#include "acsdb/ConnectionManager.h"

#include "acsdb/DbError.h"
#include "acsdb/DbPool.h"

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
        FKv = def.WithTimeouts(FLimits.Login, FLimits.Command);
        ++FGeneration;
    }
    // Another database: what was said of the last one says nothing of this one.
    FPool->Outage.Reset();
}

void TConnectionManager::Close()
{
    std::lock_guard lock(FLock);
    FKv.reset();
    ++FGeneration;
}

std::optional<TConnectionDef> TConnectionManager::Definition() const
{
    std::lock_guard lock(FLock);
    return FKv;
}

// Real time: it waits for threads to end, not for a timer.
void TConnectionManager::Shutdown() { FPool->Shutdown(std::chrono::steady_clock::now() + kShutdownWait); }

void TConnectionManager::ReleaseThisThread() const { FPool->ReleaseThread(std::this_thread::get_id()); }

bool TConnectionManager::InOutage() const { return FPool->Outage.Active(); }

int TConnectionManager::Opens() const { return FPool->Opens(); }

int TConnectionManager::OpenConnections() const { return FPool->Live(); }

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
        job->Def = *FKv;
        job->Generation = FGeneration;
    }
    job->Retry = options.Retry;
    if (!FPool->Outage.Admit())
        throw TDbUnavailable(QStringLiteral("The database is out of reach; it is tried again after a pause"));

    const std::shared_ptr<TDbWorker> worker = FPool->WorkerOfThisThread();
    const std::chrono::milliseconds limit = FLimits.Login + FLimits.Command;
    const IClock::TTimePoint now = FClock.Now();
    job->Deadline = now + limit + kGrace;
    // A call this thread left before it ended is still running.
    if (!worker->Submit(job))
        throw TDbPending();

    const IClock::TTimePoint until =
        options.Patience ? std::min(job->Deadline, now + *options.Patience) : job->Deadline;
    const auto cancelled = [this, &options] {
        return FPool->ShuttingDown() || (options.Cancelled && options.Cancelled());
    };
    if (worker->Wait(*job, until, cancelled)) {
        const std::exception_ptr failure = worker->TakeFailure(*job);
        if (!failure)
            return;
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
    throw TDbPending();
}
