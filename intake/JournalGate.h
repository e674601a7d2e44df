#pragma once

#include "core/IJournal.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Lets work go on only once what it depends on is on disk: an event is reported as read and
// dispatched only after the journal holds it. The work is handed to the journal, which runs it on
// its own thread right after the write that holds it, in the order it was posted; everything
// posted while one batch was written goes with the next write together, so a burst costs one
// write per batch, not one per event, the receiving threads never wait, and no thread of the
// gate's own wakes up in between.
//
// Threads: Post from any thread; the work runs where the journal runs it.
class TJournalGate {
public:
    using TWork = std::function<void()>;

    // `journal` must outlive the gate.
    explicit TJournalGate(IJournal& journal);
    ~TJournalGate(); // waits until what was posted has run

    TJournalGate(const TJournalGate&) = delete;
    TJournalGate& operator=(const TJournalGate&) = delete;

    // `then` runs once everything up to `written` is on disk (0: at once, in its turn).
    void Post(IJournal::TId written, TWork then);
    // Work that has run so far.
    std::size_t Passed() const;
    // Nothing posted is still to run: work that need not wait may go on without overtaking any.
    bool Idle() const;

private:
    void Pass();

    IJournal& FJournal;
    mutable std::mutex FLock;
    std::condition_variable FAllPassed;
    std::size_t FPosted = 0;
    std::size_t FPassed = 0;
};
