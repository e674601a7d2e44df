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
    FChanged.wait(lock, [this] { return FOpened; });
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
    Queue(lock, JournalOp::TAddEvent{{id, datagram, received, fromLog, false}});
    return id;
}

void TJournal::EventHeld(TId event)
{
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TEventHeld{event});
}

void TJournal::EventDone(TId event)
{
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TEventDone{event});
}

IJournal::TId TJournal::AddMessage(const TMessage& message)
{
    JournalOp::TAddMessage op{message};
    op.Message.Begun = false;
    std::unique_lock lock(FLock);
    const TId id = op.Message.Id = FNextId++;
    Queue(lock, std::move(op));
    return id;
}

void TJournal::Begin(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    const std::uint64_t op = Queue(lock, JournalOp::TMarkBegun{messages, true});
    lock.lock();
    WaitWritten(lock, op);
}

void TJournal::Unbegin(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TMarkBegun{messages, false});
}

void TJournal::Settle(const std::vector<TId>& messages)
{
    if (messages.empty())
        return;
    std::unique_lock lock(FLock);
    Queue(lock, JournalOp::TSettle{messages});
}

void TJournal::Written(TId id)
{
    std::unique_lock lock(FLock);
    // An id never given out would otherwise be waited for for ever.
    const TId awaited = std::min(id, FNextId - 1);
    ++FWaiters;
    FChanged.wait(lock, [&] { return !FOnDisk || FCommittedId >= awaited; });
    --FWaiters;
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

std::uint64_t TJournal::Queue(std::unique_lock<std::mutex>& lock, TJournalOp op)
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
    const bool wake = FWriterIdle;
    FWriterIdle = false;
    lock.unlock();
    if (wake)
        FWork.notify_one();
    return number;
}

void TJournal::WaitWritten(std::unique_lock<std::mutex>& lock, std::uint64_t op)
{
    ++FWaiters;
    FChanged.wait(lock, [&] { return !FOnDisk || FCommittedOps >= op; });
    --FWaiters;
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
        FLeftEvents = file.TakeLeftEvents();
        FLeftMessages = file.TakeLeftMessages();
        FOpened = true;
    }
    FChanged.notify_all();

    std::vector<TJournalOp> batch;
    for (;;) {
        std::uint64_t endOps = 0;
        TId endId = 0;
        TId nextId = 0;
        {
            std::unique_lock lock(FLock);
            FWriterIdle = true;
            FWork.wait(lock, [this] { return !FQueue.empty() || FStopping; });
            FWriterIdle = false;
            if (FQueue.empty())
                return;
            batch.swap(FQueue);
            endOps = FQueuedOps;
            endId = FLastQueuedId;
            nextId = FNextId;
        }
        const bool written = file.Write(batch, nextId);
        batch.clear();
        bool notify = false;
        {
            std::lock_guard lock(FLock);
            FCommittedOps = endOps;
            FCommittedId = endId;
            ++FBatches;
            if (!written) {
                FOnDisk = false;
                FQueue.clear();
            }
            notify = FWaiters > 0 || !written;
        }
        if (notify)
            FChanged.notify_all();
    }
}
