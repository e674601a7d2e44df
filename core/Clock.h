#pragma once

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The program's time: every timer, pacer, back-off and age reads it, so that tests can move it by
// hand (tests/fakes/ManualClock.h) instead of waiting for it to pass. The program uses RealClock().
//
// Threads: every member may be called from any thread at any time.
class IClock {
public:
    using TSteady = std::chrono::steady_clock;
    using TTimePoint = TSteady::time_point;

    // Now on a clock that never jumps: for pauses, deadlines and ages.
    virtual TTimePoint Now() const = 0;
    // Now on the calendar: for what a person reads (report times, event times).
    virtual QDateTime WallNow() const = 0;

    // Blocks on `wake` (whose mutex `lock` holds) until `done()` holds or this clock reaches
    // `deadline`; says whether `done()` holds. Whoever makes `done()` true notifies `wake` under
    // the same mutex, so a stop interrupts the wait at once.
    virtual bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TTimePoint deadline, const std::function<bool()>& done) const = 0;
    bool WaitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds duration, const std::function<bool()>& done) const;

    // For a wait on something besides the clock (sockets, a wake-up): `poll(limit)` blocks for
    // at most `limit` of real time and says whether what it waits for came. Calls it until it
    // says so or this clock reaches `deadline` (TTimePoint::max(): never); says whether it came.
    // The real clock hands the whole wait to one call; a clock moved by hand calls it in short
    // slices, looking at itself in between.
    using TPoll = std::function<bool(std::chrono::milliseconds limit)>;
    virtual bool PollUntil(TTimePoint deadline, const TPoll& poll) const = 0;

protected:
    ~IClock() = default;
};

// The real clock: std::chrono::steady_clock, the system's calendar time, and a plain wait.
const IClock& RealClock();
