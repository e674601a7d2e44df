#include "intake/JournalGate.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <algorithm>

TJournalGate::TJournalGate(IJournal& journal)
    : FJournal(journal)
    , FThread([this] {
        SetCurrentThreadName("journal-gate");
        TThreadEnd threadEnd;
        Run();
    })
{
}

TJournalGate::~TJournalGate()
{
    {
        std::lock_guard lock(FLock);
        FClosing = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
}

void TJournalGate::Post(IJournal::TId written, TWork then)
{
    {
        std::lock_guard lock(FLock);
        FWaiting.emplace_back(written, std::move(then));
    }
    FWake.notify_one();
}

std::size_t TJournalGate::Passed() const
{
    std::lock_guard lock(FLock);
    return FPassed;
}

void TJournalGate::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FClosing || !FWaiting.empty(); });
        if (FWaiting.empty())
            return;
        std::vector<std::pair<IJournal::TId, TWork>> batch;
        batch.swap(FWaiting);
        lock.unlock();
        Pass(batch);
        lock.lock();
        FPassed += batch.size();
    }
}

void TJournalGate::Pass(std::vector<std::pair<IJournal::TId, TWork>>& batch)
{
    IJournal::TId last = 0;
    for (const auto& entry : batch)
        last = std::max(last, entry.first);
    if (last != 0)
        FJournal.Written(last);
    for (const auto& entry : batch) {
        try {
            entry.second();
        } catch (...) {
            // Each event reports its own failures; one must not keep the others back.
        }
    }
}
