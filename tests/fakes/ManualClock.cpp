/*
 * Time moves only through Advance. Now and WallNow add the atomic elapsed milliseconds to fixed
 * starting points, and the waiting methods re-check that value every real millisecond while they
 * are counted in FWaiting.
 */
#include "tests/fakes/ManualClock.h"

TManualClock::TManualClock(QDateTime wall)
    : FStart(TSteady::time_point{} + std::chrono::hours(1000))
    , FWallStart(std::move(wall))
{
}

IClock::TTimePoint TManualClock::Now() const { return FStart + std::chrono::milliseconds(FElapsedMs.load()); }

QDateTime TManualClock::WallNow() const { return FWallStart.addMSecs(FElapsedMs.load()); }

bool TManualClock::WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                             TTimePoint deadline, const std::function<bool()>& done) const
{
    ++FWaiting;
    // The caller must hold lock. The result is done(), so passing the deadline without done gives
    // false.
    while (!done() && Now() < deadline)
        wake.wait_for(lock, std::chrono::milliseconds(1));
    --FWaiting;
    return done();
}

bool TManualClock::PollUntil(TTimePoint deadline, const TPoll& poll) const
{
    if (deadline == TTimePoint::max()) {
        while (!poll(std::chrono::hours(1))) {
        }
        return true;
    }
    ++FWaiting;
    bool came = false;
    while (!came && Now() < deadline)
        came = poll(std::chrono::milliseconds(1));
    --FWaiting;
    return came;
}

void TManualClock::Advance(std::chrono::milliseconds step) { FElapsedMs += step.count(); }
