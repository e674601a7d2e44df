#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"
#include "core/IStatusSink.h"
#include "delivery/JournalOp.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The journal in a SQLite file (TJournalFile), written by one thread of its own ("journal").
//
// Group commit: the writer takes everything queued so far and writes it as one transaction; while
// it writes, the next batch gathers behind it. A call that waits for the disk (Begin, Written, a
// work given to AfterWritten) has its batch written at once, and so has Unbegin. Writes that
// nobody waits for (an event's or a message's progress, a settled message) do not wake the writer
// for a transaction of their own while traffic flows: they go with the next write somebody waits
// for, or within kGatherDelay at the latest. After a quiet spell the first of them is written at
// once. So a busy journal writes about one transaction per wait, not one per call, and no waiting
// call ever waits for a timer. The order of the calls is the order on disk, so a crash leaves the
// file as some prefix of them, as it always could. The works given to AfterWritten run on the
// writer right after the commit they wait for, before it takes the next batch.
//
// The constructor returns once the file is open and what the earlier run left has been read. A
// file that cannot be read is reported, moved aside and replaced (TJournalFile). When no file can
// be used, or a write fails, the journal says so once and goes on without the disk: ids are still
// given out, nothing more is written, and every wait returns at once. The program never stops for
// its journal. The destructor writes what is queued and closes the file.
//
// Durability: a commit is in the system's hands at once (a crash of the process loses nothing
// committed) and on the disk itself within kSyncInterval (a power cut loses at most that much).
class TJournal final : public IJournal {
public:
    TJournal(const QString& path, const IStatusSink& status, const IClock& clock = RealClock());
    ~TJournal() override;

    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    TId AddEvent(const QString& datagram, const QDateTime& received, bool fromLog) override;
    void EventHeld(TId event) override;
    void EventDone(TId event) override;
    TId AddMessage(const TMessage& message) override;
    void Begin(const std::vector<TId>& messages) override;
    void Unbegin(const std::vector<TId>& messages) override;
    void Settle(const std::vector<TId>& messages) override;
    void Written(TId id) override;
    void AfterWritten(TId id, std::function<void()> then) override;
    // Each hands over what the earlier run left once; a second call returns nothing.
    std::vector<TEvent> LeftEvents() override;
    std::vector<TMessage> LeftMessages() override;

    // False once the journal goes on without its file.
    bool OnDisk() const;
    // Transactions written so far.
    std::uint64_t Batches() const;
    // Flushes of the file to the disk so far (at most one per kSyncInterval, while commits wait).
    std::uint64_t Syncs() const;

    // A commit reaches the disk itself (and so survives a power cut) within this time.
    static constexpr std::chrono::milliseconds kSyncInterval{1000};
    // A write nobody waits for is committed within this time after the last commit.
    static constexpr std::chrono::milliseconds kGatherDelay{100};

private:
    // When the operation is written: with the next write somebody waits for (Gathers), or at once,
    // whether or not its caller waits for it (Prompt).
    enum class TUrgency { Gathers, Prompt };
    // Queues `op` under `lock` and wakes the writer when it waits for it; the lock is released.
    // Returns the operation's number (0: not queued, the journal is not on disk).
    std::uint64_t Queue(std::unique_lock<std::mutex>& lock, TJournalOp op, TUrgency urgency);
    // Under the lock: somebody waits for the disk; the writer is woken when it sleeps.
    void Want();
    // A caller waiting for the disk: until the operation numbered `Op`, or the one that added
    // `Id`, has been committed. Each is woken alone, once what it waits for is there, so that a
    // commit does not wake the callers whose operations are still queued behind it.
    struct TWaiter {
        std::uint64_t Op = 0;
        TId Id = 0;
        std::condition_variable Wake;
    };
    // Waits under `lock` until the waiter is satisfied or the journal has left the disk.
    void Wait(std::unique_lock<std::mutex>& lock, TWaiter& waiter);
    bool Satisfied(const TWaiter& waiter) const;
    // A work to run on the writer once the id it waits for is on disk.
    struct TAfter {
        TId Id = 0;
        std::function<void()> Work;
    };
    // Under the lock: the first work waiting for the disk may run.
    bool AfterReady() const;
    // On the writer: runs, in order, the works whose writes are on disk.
    void RunAfterWritten();

    // Where a batch taken from the queue ends.
    struct TBatchEnd {
        std::uint64_t Ops = 0; // the number of its last operation
        TId Id = 0;            // the newest id it adds (or an earlier one)
        TId NextId = 1;        // the first id not given out when it was taken
    };
    void Run();
    // Waits for operations, the stop, a work that may run, or `syncDue`, and takes what is queued
    // into `batch` (empty when nothing is queued). Until `gatherUntil`, operations nobody waits
    // for do not end the wait; once it has passed, they are taken. False at the stop once nothing
    // is left to write.
    bool TakeBatch(std::vector<TJournalOp>& batch, TBatchEnd& end,
                   const std::optional<IClock::TTimePoint>& syncDue,
                   const std::optional<IClock::TTimePoint>& gatherUntil);
    // After the batch ending at `end` was written (or failed): the waiters it satisfies are woken.
    void Committed(const TBatchEnd& end, bool written);
    // Under the lock: from now on without the file; every waiter is let go.
    void LeaveDisk();

    const QString FPath;
    const IStatusSink& FStatus;
    const IClock& FClock;

    mutable std::mutex FLock;
    std::condition_variable FWork;       // the writer waits here for operations or the stop
    std::condition_variable FOpenedWake; // the constructor waits here for the file's opening
    std::vector<TJournalOp> FQueue;
    TId FNextId = 1;
    std::uint64_t FQueuedOps = 0;    // operations queued so far; the last one's number
    std::uint64_t FCommittedOps = 0; // operations on disk, a prefix of those queued
    TId FLastQueuedId = 0;           // the id of the newest event or message queued
    TId FCommittedId = 0;            // ... and of the newest one on disk
    std::uint64_t FBatches = 0;
    std::uint64_t FSyncs = 0;
    std::vector<TWaiter*> FWaiters; // each one on its caller's stack while it waits
    std::deque<TAfter> FAfter;      // in the order given
    bool FOpened = false;
    bool FOnDisk = false;
    bool FWriterIdle = false;
    bool FWriterGathers = false; // the idle writer is not woken for operations nobody waits for
    bool FWanted = false;        // somebody waits for the disk
    bool FStopping = false;
    std::vector<TEvent> FLeftEvents;
    std::vector<TMessage> FLeftMessages;

    std::thread FWriter; // last: it starts once everything it uses exists
};
