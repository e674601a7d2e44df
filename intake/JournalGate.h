#pragma once

#include "core/IJournal.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Lets work go on only once what it depends on is on disk: an event is reported as read and
// dispatched only after the journal holds it. The work runs on a thread of its own, in the order it
// was posted; everything posted while one batch was written waits for the next write together, so a
// burst costs one write per batch, not one per event, and the receiving threads never wait.
//
// Threads: Post from any thread; the work runs on the gate's thread.
class TJournalGate {
public:
    using TWork = std::function<void()>;

    // `journal` must outlive the gate.
    explicit TJournalGate(IJournal& journal);
    ~TJournalGate(); // runs what was posted, then ends its thread

    TJournalGate(const TJournalGate&) = delete;
    TJournalGate& operator=(const TJournalGate&) = delete;

    // `then` runs once everything up to `written` is on disk (0: at once, in its turn).
    void Post(IJournal::TId written, TWork then);
    // Work that has run so far.
    std::size_t Passed() const;

private:
    void Run();
    // Waits for the batch's last entry, then runs its work.
    void Pass(std::vector<std::pair<IJournal::TId, TWork>>& batch);

    IJournal& FJournal;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::pair<IJournal::TId, TWork>> FWaiting;
    std::size_t FPassed = 0;
    bool FClosing = false;
    std::thread FThread;
};
