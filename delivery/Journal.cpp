#include "delivery/Journal.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"
#include "delivery/JournalFile.h"

#include <algorithm>
#include <utility>

TJournal::TJournal(const QString& path, const IStatusSink& status, const IClock& clock)
    : FPath(path)
    , FStatus(status)
    , FClock(clock)
    , FWriter([this] {
        SetCurrentThreadName("journal");
        TThreadEnd threadEnd;
        Run();
    })
{
    std::unique_lock lock(FLock);
    FOpenedWake.wait(lock, [this] { return FOpened; });
}

TJournal::~TJournal()
{
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWork.notify_one();
    FWriter.join();
}

IJournal::TId TJournal::AddEvent(const QString& datagram, const QDateTime& received, bool fromLog)
{
    std::unique_lock lock(FLock);
    const TId id = FNextId++;
    Queue(lock, JournalOp::TAddEvent{{id, datagram, received, fromLog, false}}, TUrgency::Gathers);
    return id;
}

void TJournal::EventHeld(TId event)
{
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TEventHeld{event}, TUrgency::Gathers);
}

void TJournal::EventDone(TId event)
{
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TEventDone{event}, TUrgency::Gathers);
}

IJournal::TId TJournal::AddMessage(const TMessage& message)
{
    JournalOp::TAddMessage op{message};
    op.Message.Begun = false;
    std::unique_lock lock(FLock);
    const TId id = op.Message.Id = FNextId++;
    Queue(lock, std::move(op), TUrgency::Gathers);
    return id;
}

void TJournal::Begin(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    TWaiter waiter;
    waiter.Op = Queue(lock, JournalOp::TMarkBegun{messages, true}, TUrgency::Prompt);
    lock.lock();
    Wait(lock, waiter);
}

void TJournal::Unbegin(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    // Written at once although nobody waits: lost in a crash, it would leave a message that never
    // reached the service marked as one that may have arrived, which is not sent again.
    Queue(lock, JournalOp::TMarkBegun{messages, false}, TUrgency::Prompt);
}

void TJournal::Settle(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TSettle{messages}, TUrgency::Gathers);
}

void TJournal::Written(TId id)
{
    std::unique_lock lock(FLock);
    TWaiter waiter;
    // An id never given out would otherwise be waited for for ever.
    waiter.Id = std::min(id, FNextId - 1);
    Wait(lock, waiter);
}

void TJournal::AfterWritten(TId id, std::function<void()> then)
{
    std::lock_guard lock(FLock);
    // An id never given out would otherwise be waited for for ever.
    FAfter.push_back({std::min(id, FNextId - 1), std::move(then)});
    if (FOnDisk && FCommittedId < FAfter.back().Id) {
        Want();
        return;
    }
    // Nothing to wait for: the writer runs it in its turn, after the works given before it.
    if (FWriterIdle) {
        FWriterIdle = false;
        FWork.notify_one();
    }
}

std::vector<IJournal::TEvent> TJournal::LeftEvents()
{
    std::lock_guard lock(FLock);
    return std::exchange(FLeftEvents, {});
}

std::vector<IJournal::TMessage> TJournal::LeftMessages()
{
    std::lock_guard lock(FLock);
    return std::exchange(FLeftMessages, {});
}

bool TJournal::OnDisk() const
{
    std::lock_guard lock(FLock);
    return FOnDisk;
}

std::uint64_t TJournal::Batches() const
{
    std::lock_guard lock(FLock);
    return FBatches;
}

std::uint64_t TJournal::Syncs() const
{
    std::lock_guard lock(FLock);
    return FSyncs;
}

std::uint64_t TJournal::Queue(std::unique_lock<std::mutex>& lock, TJournalOp op, TUrgency urgency)
{
    if (!FOnDisk) {
        lock.unlock();
        return 0;
    }
    if (const auto* event = std::get_if<JournalOp::TAddEvent>(&op))
        FLastQueuedId = event->Event.Id;
    else if (const auto* message = std::get_if<JournalOp::TAddMessage>(&op))
        FLastQueuedId = message->Message.Id;
    FQueue.push_back(std::move(op));
    const std::uint64_t number = ++FQueuedOps;
    if (urgency == TUrgency::Prompt)
        FWanted = true;
    const bool wake = FWriterIdle && (FWanted || !FWriterGathers);
    if (wake)
        FWriterIdle = false;
    lock.unlock();
    if (wake)
        FWork.notify_one();
    return number;
}

void TJournal::Want()
{
    FWanted = true;
    if (!FWriterIdle)
        return;
    FWriterIdle = false;
    // Under the lock: the writer cannot miss it, and one more wake-up costs nothing here.
    FWork.notify_one();
}

void TJournal::Wait(std::unique_lock<std::mutex>& lock, TWaiter& waiter)
{
    if (!FOnDisk || Satisfied(waiter))
        return;
    Want();
    FWaiters.push_back(&waiter);
    waiter.Wake.wait(lock, [&] { return !FOnDisk || Satisfied(waiter); });
    FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), &waiter));
}

bool TJournal::Satisfied(const TWaiter& waiter) const
{
    return FCommittedOps >= waiter.Op && FCommittedId >= waiter.Id;
}

bool TJournal::AfterReady() const
{
    return !FAfter.empty() && (!FOnDisk || FAfter.front().Id <= FCommittedId);
}

void TJournal::RunAfterWritten()
{
    std::unique_lock lock(FLock);
    while (AfterReady()) {
        std::function<void()> work = std::move(FAfter.front().Work);
        FAfter.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            // A work reports its own failures; one must neither end the writer nor keep the
            // others back.
        }
        work = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
}

void TJournal::Run()
{
    // The file's connection is made, used and closed on this thread only.
    TJournalFile file(FPath, FClock,
                      [this](const QString& text) { FStatus.DoLogState(TobjServMes, TstProc, text); });
    {
        std::lock_guard lock(FLock);
        FOnDisk = file.IsOpen();
        FNextId = file.NextId();
        // What the earlier run left is on disk already: a wait for one of its ids returns at once.
        FLastQueuedId = FCommittedId = FNextId - 1;
        FLeftEvents = file.TakeLeftEvents();
        FLeftMessages = file.TakeLeftMessages();
        FOpened = true;
    }
    FOpenedWake.notify_all();

    std::vector<TJournalOp> batch;
    std::optional<IClock::TTimePoint> syncDue; // set while commits wait for their flush to the disk
    // Set after a commit: till then, writes nobody waits for gather for the next one.
    std::optional<IClock::TTimePoint> gatherUntil;
    for (;;) {
        TBatchEnd end;
        if (!TakeBatch(batch, end, syncDue, gatherUntil)) {
            RunAfterWritten(); // everything is written: the works still waiting run
            return;            // the stop; closing the file flushes it
        }
        gatherUntil.reset();
        if (!batch.empty()) {
            // Counted from before the commit, so that no caller sees the commit before its flush
            // is due.
            if (!syncDue)
                syncDue = FClock.Now() + kSyncInterval;
            // Most messages are added and begun within one batch, and many an event is added and
            // done: one statement each instead of two, or none.
            JournalOp::Compact(batch);
            const bool written = file.Write(batch, end.NextId);
            batch.clear();
            Committed(end, written);
            gatherUntil = FClock.Now() + kGatherDelay;
        }
        RunAfterWritten();
        if (syncDue && FClock.Now() >= *syncDue) {
            syncDue.reset();
            const bool synced = file.Sync();
            std::lock_guard lock(FLock);
            ++FSyncs;
            if (!synced)
                LeaveDisk();
        }
    }
}

bool TJournal::TakeBatch(std::vector<TJournalOp>& batch, TBatchEnd& end,
                         const std::optional<IClock::TTimePoint>& syncDue,
                         const std::optional<IClock::TTimePoint>& gatherUntil)
{
    std::unique_lock lock(FLock);
    FWriterIdle = true;
    FWriterGathers = gatherUntil.has_value();
    const auto ready = [this] {
        return FStopping || FWanted || AfterReady() || (!FWriterGathers && !FQueue.empty());
    };
    std::optional<IClock::TTimePoint> until = syncDue;
    if (gatherUntil && (!until || *gatherUntil < *until))
        until = gatherUntil;
    if (until)
        FClock.WaitUntil(FWork, lock, *until, ready);
    else
        FWork.wait(lock, ready);
    FWriterIdle = false;
    FWriterGathers = false;
    FWanted = false;
    if (FQueue.empty())
        return !FStopping;
    batch.swap(FQueue);
    end = {FQueuedOps, FLastQueuedId, FNextId};
    return true;
}

void TJournal::Committed(const TBatchEnd& end, bool written)
{
    std::lock_guard lock(FLock);
    FCommittedOps = end.Ops;
    FCommittedId = end.Id;
    ++FBatches;
    if (!written) {
        LeaveDisk();
        return;
    }
    // Under the lock: a waiter leaves (and its wake object ends) only once it holds the lock.
    for (TWaiter* waiter : FWaiters)
        if (Satisfied(*waiter))
            waiter->Wake.notify_one();
}

void TJournal::LeaveDisk()
{
    FOnDisk = false;
    FQueue.clear();
    for (TWaiter* waiter : FWaiters)
        waiter->Wake.notify_one();
}
