#include "intake/JournalGate.h"

#include <utility>

TJournalGate::TJournalGate(IJournal& journal)
    : FJournal(journal)
{
}

TJournalGate::~TJournalGate()
{
    // The works use what their owner holds: it must not go while one of them is still to run.
    std::unique_lock lock(FLock);
    FAllPassed.wait(lock, [this] { return FPassed == FPosted; });
}

void TJournalGate::Post(IJournal::TId written, TWork then)
{
    {
        std::lock_guard lock(FLock);
        ++FPosted;
    }
    FJournal.AfterWritten(written, [this, then = std::move(then)]() mutable {
        {
            const TWork work = std::move(then);
            try {
                work();
            } catch (...) {
                // Each event reports its own failures; one must not keep the others back.
            }
        } // what the work holds goes before the gate may end
        Pass();
    });
}

std::size_t TJournalGate::Passed() const
{
    std::lock_guard lock(FLock);
    return FPassed;
}

bool TJournalGate::Idle() const
{
    std::lock_guard lock(FLock);
    return FPassed == FPosted;
}

void TJournalGate::Pass()
{
    // Under the lock: the gate ends only once it holds the lock after this.
    std::lock_guard lock(FLock);
    ++FPassed;
    FAllPassed.notify_all();
}
