/*
 * Gives each calling thread either a worker, which runs its calls on a thread of its own, or a
 * slot, a kept connection used on the caller's thread; both count in FLive against PoolSize, and
 * job outcomes feed the shared outage. Workers are kept by caller thread id in FWorkers; given-up
 * or released ones move to FRetired until they have finished. A thread_local cache tagged with the
 * pool's serial finds a thread's slot without the lock. Releases come from TThreadEnd callbacks
 * that hold the pool weakly, and FNextSweep lets SweepIfDue skip Sweep until the earliest
 * deadline.
 */
#include "acsdb/DbPool.h"

#include "acsdb/DbError.h"
#include "core/ThreadEnd.h"

#include <string>
#include <type_traits>
#include <utility>

namespace {

// The calling thread's slot of the pool it last used: found without a lock. Plain values only, so
// nothing runs when the thread's storage goes (see core/ThreadEnd.h).
struct TSlotCache {
    std::uint64_t PoolSerial = 0;
    TDbThreadSlot* Slot = nullptr;
};
thread_local TSlotCache tSlotCache;
static_assert(std::is_trivially_destructible_v<TSlotCache>);

std::uint64_t NextPoolSerial()
{
    // Serials start at 1, so an unused cache (serial 0) never matches a pool.
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

void ForgetCachedSlot(const TDbThreadSlot* slot)
{
    // Clears the cache only when it points at this slot; a cache filled for another pool's slot is
    // left as it is.
    if (tSlotCache.Slot == slot)
        tSlotCache = {};
}

} // namespace

TDbPool::TDbPool(TLogState report, const TDbLimits& limits, const IClock& clock)
    : Outage(std::move(report), limits.Backoff, clock)
    , FLimits(limits)
    , FClock(clock)
    , FSerial(NextPoolSerial())
{
}

QString TDbPool::OverrunText(std::chrono::milliseconds limit)
{
    return QStringLiteral("ConnectionError The database did not answer within %1 s; the call was given up")
        .arg(double(limit.count()) / 1000.0);
}

TDbWorker::THooks TDbPool::Hooks()
{
    // Weak: a worker that outlives its pool (stuck in a call at the stop) tells nobody.
    const std::weak_ptr<TDbPool> pool = weak_from_this();
    TDbWorker::THooks hooks;
    hooks.JobEnded = [pool](const TDbJob& job) {
        if (const auto alive = pool.lock())
            alive->JobEnded(job);
    };
    hooks.Opened = [pool] {
        if (const auto alive = pool.lock())
            ++alive->FOpens;
    };
    hooks.WorkerEnded = [pool] {
        if (const auto alive = pool.lock())
            --alive->FLive;
    };
    return hooks;
}

void TDbPool::JobEnded(const TDbJob& job)
{
    // Rethrown to inspect the stored exception by type: only a TDbError with ConnectionLost counts
    // against the database, while any other failure falls through to Succeeded.
    if (job.Failure) {
        try {
            std::rethrow_exception(job.Failure);
        } catch (const TDbError& error) {
            if (error.ConnectionLost()) {
                Outage.Failed(error.Text());
                return;
            }
        } catch (...) {
        }
    }
    // Whatever the database said, it answered.
    Outage.Succeeded();
}

std::shared_ptr<TDbWorker> TDbPool::WorkerOfThisThread()
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(FLock);
        const auto found = FWorkers.find(self);
        if (found != FWorkers.end())
            return found->second;
        // The limit check and the increment share one lock, so two threads cannot both take the
        // last free place; the worker itself starts outside the lock.
        if (FLive >= FLimits.PoolSize) {
            throw TDbError(QStringLiteral("ConnectionError"),
                           QStringLiteral("All %1 connections of the definition \"KV\" are in use")
                               .arg(FLimits.PoolSize));
        }
        ++FLive;
    }
    std::shared_ptr<TDbWorker> worker =
        TDbWorker::Start(Hooks(), FClock, "db-" + std::to_string(++FWorkersStarted));
    bool watch = false;
    {
        std::lock_guard lock(FLock);
        FWorkers[self] = worker;
        // The insert is true only the first time this thread id is watched, so AtEnd is asked once
        // per thread.
        watch = FWatched.insert(self).second;
    }
    // Told once per thread, however many workers the thread goes through. Weak: a pool gone by then
    // has nothing left to release.
    const bool told = watch && TThreadEnd::AtEnd([pool = weak_from_this(), self] {
                          if (const std::shared_ptr<TDbPool> alive = pool.lock())
                              alive->ThreadEnded(self);
                      });
    // When AtEnd declines, the id is unwatched again so that a later call can try to register it.
    if (watch && !told) {
        std::lock_guard lock(FLock);
        FWatched.erase(self);
    }
    return worker;
}

void TDbPool::Abandon(const std::shared_ptr<TDbWorker>& worker)
{
    worker->Retire();
    std::lock_guard lock(FLock);
    // Removed by worker identity, so only the entry that still holds this worker goes.
    std::erase_if(FWorkers, [&](const auto& entry) { return entry.second == worker; });
    FRetired.push_back(worker);
}

void TDbPool::Sweep()
{
    const IClock::TTimePoint now = FClock.Now();
    std::vector<std::shared_ptr<TDbWorker>> overdue;
    {
        std::lock_guard lock(FLock);
        std::erase_if(FRetired, [](const auto& worker) { return worker->Finished(); });
        IClock::TTimePoint next = IClock::TTimePoint::max();
        // Example: deadlines 10 and 20 with now at 15: the first worker is abandoned and
        // FNextSweep becomes 20.
        for (const auto& [thread, worker] : FWorkers) {
            const auto deadline = worker->RunningDeadline();
            if (deadline && *deadline <= now)
                overdue.push_back(worker);
            else if (deadline)
                next = std::min(next, *deadline);
        }
        // Under the lock: a call left running meanwhile notes its deadline after this.
        FNextSweep = next.time_since_epoch().count();
    }
    for (const auto& worker : overdue) {
        Abandon(worker);
        // Each overdue call counts as one failure, starting the outage or doubling its pause.
        Outage.Failed(OverrunText(FLimits.Login + FLimits.Command));
    }
}

void TDbPool::SweepIfDue(IClock::TTimePoint now)
{
    // One atomic comparison with no lock on every call until the earliest deadline is reached.
    if (now.time_since_epoch().count() >= FNextSweep.load(std::memory_order_relaxed))
        Sweep();
}

void TDbPool::LeftRunning(IClock::TTimePoint deadline)
{
    std::lock_guard lock(FLock);
    NoteNextSweep(deadline);
}

void TDbPool::NoteNextSweep(IClock::TTimePoint deadline)
{
    // Only ever lowers the stored deadline; LeftRunning takes the lock around it.
    FNextSweep = std::min(FNextSweep.load(), deadline.time_since_epoch().count());
}

TDbThreadSlot* TDbPool::SlotOfThisThread()
{
    // A pool made later at the same address has a new serial, so a cached slot of an earlier pool
    // is not returned.
    if (tSlotCache.PoolSerial == FSerial)
        return tSlotCache.Slot;
    if (!TThreadEnd::Held())
        return nullptr;
    const std::thread::id self = std::this_thread::get_id();
    std::shared_ptr<TDbThreadSlot> slot;
    {
        std::lock_guard lock(FLock);
        // The index operator inserts an empty entry; on the limit error it is erased again so
        // FSlots holds only slots that were made.
        std::shared_ptr<TDbThreadSlot>& kept = FSlots[self];
        if (!kept) {
            if (FLive >= FLimits.PoolSize) {
                FSlots.erase(self);
                throw TDbError(QStringLiteral("ConnectionError"),
                               QStringLiteral("All %1 connections of the definition \"KV\" are in use")
                                   .arg(FLimits.PoolSize));
            }
            ++FLive;
            kept = std::make_shared<TDbThreadSlot>(FLimits.Command);
            slot = kept;
        }
        // The cache is refilled whether the slot is new or already kept, for example after the
        // thread used another pool.
        tSlotCache = {FSerial, kept.get()};
    }
    // Weak: a pool gone by the thread's end has nothing left to count; the slot still closes on
    // its own thread.
    if (slot) {
        // Registered only for a newly made slot, so each slot has one end callback.
        TThreadEnd::AtEnd([pool = weak_from_this(), slot] {
            if (const std::shared_ptr<TDbPool> alive = pool.lock()) {
                alive->SlotEnded(slot);
            } else {
                // With the pool gone, the slot still closes its connection on this thread and the
                // cache stops pointing at it.
                slot->Close();
                ForgetCachedSlot(slot.get());
            }
        });
    }
    return tSlotCache.Slot;
}

void TDbPool::ReleaseSlotOfThisThread()
{
    std::shared_ptr<TDbThreadSlot> slot;
    {
        std::lock_guard lock(FLock);
        const auto found = FSlots.find(std::this_thread::get_id());
        if (found == FSlots.end())
            return;
        slot = found->second;
    }
    SlotEnded(slot);
}

void TDbPool::SlotEnded(const std::shared_ptr<TDbThreadSlot>& slot)
{
    {
        std::lock_guard lock(FLock);
        const auto found = FSlots.find(std::this_thread::get_id());
        // The entry is erased only while it still holds this slot.
        if (found != FSlots.end() && found->second == slot)
            FSlots.erase(found);
    }
    // Close is true the first time only, so FLive drops once per slot even when a release and the
    // thread's end both arrive.
    if (slot->Close())
        --FLive;
    ForgetCachedSlot(slot.get());
}

void TDbPool::ThreadEnded(std::thread::id thread)
{
    {
        std::lock_guard lock(FLock);
        FWatched.erase(thread);
    }
    ReleaseThread(thread);
}

void TDbPool::ReleaseThread(std::thread::id thread)
{
    std::shared_ptr<TDbWorker> worker;
    {
        std::lock_guard lock(FLock);
        const auto found = FWorkers.find(thread);
        if (found == FWorkers.end())
            return;
        worker = found->second;
        FWorkers.erase(found);
        // The worker stays in FRetired until Sweep finds it finished or Shutdown waits for it.
        FRetired.push_back(worker);
    }
    // An idle worker closes its connection and ends at once (waited for, so that the connection
    // is gone when the thread is); one still busy with a call that its thread gave up ends when
    // the call comes back.
    const bool idle = !worker->Busy();
    // Busy is read before Retire; only an idle worker is waited for, and for at most one second.
    worker->Retire();
    if (idle)
        worker->WaitFinished(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void TDbPool::Shutdown(std::chrono::steady_clock::time_point until)
{
    FShuttingDown = true;
    std::vector<std::shared_ptr<TDbWorker>> ending;
    {
        std::lock_guard lock(FLock);
        for (const auto& [thread, worker] : FWorkers)
            ending.push_back(worker);
        FWorkers.clear();
        ending.insert(ending.end(), FRetired.begin(), FRetired.end());
        FRetired.clear();
    }
    // All workers retire before any is waited for, so they end side by side and the whole wait is
    // bounded by `until`.
    for (const auto& worker : ending)
        worker->Retire();
    for (const auto& worker : ending)
        worker->WaitFinished(until);
    Outage.DetachReport();
}
