#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"
#include "core/IStatusSink.h"
#include "delivery/JournalOp.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The journal in a SQLite file (TJournalFile), written by one thread of its own ("journal").
//
// Group commit: the writer takes everything queued so far and writes it as one transaction; while
// it writes, the next batch gathers behind it. Under light traffic each call is written at once;
// under heavy traffic a batch holds what arrived during the last write, so the cost per message
// falls as the traffic grows and no call ever waits for a timer.
//
// The constructor returns once the file is open and what the earlier run left has been read. A
// file that cannot be read is reported, moved aside and replaced (TJournalFile). When no file can
// be used, or a write fails, the journal says so once and goes on without the disk: ids are still
// given out, nothing more is written, and every wait returns at once. The program never stops for
// its journal. The destructor writes what is queued and closes the file.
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
    // Each hands over what the earlier run left once; a second call returns nothing.
    std::vector<TEvent> LeftEvents() override;
    std::vector<TMessage> LeftMessages() override;

    // False once the journal goes on without its file.
    bool OnDisk() const;
    // Transactions written so far.
    std::uint64_t Batches() const;

private:
    // Queues `op` under `lock` and wakes the writer when it waits; the lock is released. Returns
    // the operation's number (0: not queued, the journal is not on disk).
    std::uint64_t Queue(std::unique_lock<std::mutex>& lock, TJournalOp op);
    // Waits until the queued operation numbered `op` is on disk or the journal has left the disk.
    void WaitWritten(std::unique_lock<std::mutex>& lock, std::uint64_t op);
    void Run();

    const QString FPath;
    const IStatusSink& FStatus;
    const IClock& FClock;

    mutable std::mutex FLock;
    std::condition_variable FWork;    // the writer waits here for operations or the stop
    std::condition_variable FChanged; // callers wait here for the file's opening and for commits
    std::vector<TJournalOp> FQueue;
    TId FNextId = 1;
    std::uint64_t FQueuedOps = 0;    // operations queued so far; the last one's number
    std::uint64_t FCommittedOps = 0; // operations on disk, a prefix of those queued
    TId FLastQueuedId = 0;           // the id of the newest event or message queued
    TId FCommittedId = 0;            // ... and of the newest one on disk
    std::uint64_t FBatches = 0;
    std::size_t FWaiters = 0;
    bool FOpened = false;
    bool FOnDisk = false;
    bool FWriterIdle = false;
    bool FStopping = false;
    std::vector<TEvent> FLeftEvents;
    std::vector<TMessage> FLeftMessages;

    std::thread FWriter; // last: it starts once everything it uses exists
};
