#pragma once

#include "core/Clock.h"

#include <QDateTime>

#include <atomic>
#include <chrono>

// A clock that stands still until a test moves it: a test of "retried after 60 s" advances it 60 s
// and checks at once. Both of its times move together. Threads blocked in WaitUntil look at it
// every millisecond of real time, so they see a move at once without the clock having to know
// their wait objects (which may be gone by the time it moves).
//
// Threads: every member may be called from any thread.
class TManualClock final : public IClock {
public:
    // Starts at an arbitrary steady time and at `wall` on the calendar.
    explicit TManualClock(QDateTime wall = QDateTime(QDate(2026, 3, 2), QTime(9, 0)));

    TTimePoint Now() const override;
    QDateTime WallNow() const override;
    bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TTimePoint deadline,
                   const std::function<bool()>& done) const override;
    // Polls in slices of a millisecond of real time, so that a move of the clock is seen at once;
    // with no deadline the poll alone ends the wait, and the thread is not counted as Waiting.
    bool PollUntil(TTimePoint deadline, const TPoll& poll) const override;

    void Advance(std::chrono::milliseconds step);
    // Threads inside WaitUntil or PollUntil (with a deadline) right now; a test can wait for a worker to be
    // parked before it moves the clock past the worker's deadline.
    int Waiting() const { return FWaiting.load(); }

private:
    const TTimePoint FStart;
    const QDateTime FWallStart;
    std::atomic<std::chrono::milliseconds::rep> FElapsedMs{0};
    mutable std::atomic<int> FWaiting{0};
};
