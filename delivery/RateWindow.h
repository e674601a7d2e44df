#pragma once

#include "core/Clock.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

// A limit of the form "at most Count sends in any Window". Count 0 means no limit.
struct TRateLimit {
    int Count = 0;
    std::chrono::milliseconds Window{1000};

    bool Unlimited() const { return Count <= 0 || Window.count() <= 0; }
};

// Paces sends to stay within a TRateLimit: it remembers when the last Count sends ended and
// allows the next one when the oldest of them has left the window. A send under way counts as
// ending in the future: the service may count it at any moment until its answer, so only the
// answer fixes its place. A sliding window rather than
// a token bucket, because a bucket lets a full burst go out at the end of one window and another
// at the start of the next, which a service counting per window refuses. The time is always
// passed in, so the pacer can be driven by any clock. Not thread-safe: its owner locks.
class TRateWindow {
public:
    using TTimePoint = IClock::TTimePoint;

    explicit TRateWindow(TRateLimit limit = {}, std::chrono::milliseconds margin = {});

    // The earliest moment, not before `now`, at which a send stays within the limit;
    // time_point::max() when that depends on sends still under way.
    TTimePoint NextFree(TTimePoint now) const;
    bool Allows(TTimePoint now) const { return NextFree(now) <= now; }
    // A send starts at `now`; it is under way until Settle or Cancel.
    void Record(TTimePoint now);
    // The send recorded at `at` did not reach the service after all: it no longer counts.
    void Cancel(TTimePoint at);
    // The send recorded at `at` has ended at `end`: from now on it counts from then. The service
    // saw it arrive at the latest then, so a window measured from the ends holds however long
    // requests took on their way (a loaded machine, a slow network).
    void Settle(TTimePoint at, TTimePoint end);
    // Nothing may go out before `until` (the service asked for a pause).
    void HoldUntil(TTimePoint until);
    // True when the window remembers nothing that still limits a send at `now`.
    bool Idle(TTimePoint now) const;

private:
    void Forget(TTimePoint now) const;

    TRateLimit FLimit;
    // Added to the window: the service counts sends when they arrive, which may be a little
    // closer together than when they left.
    std::chrono::milliseconds FMargin;
    mutable std::deque<TTimePoint> FSent; // ends of the last sends still inside the window, in order
    std::vector<TTimePoint> FUnderWay;    // starts of the sends under way
    TTimePoint FHeldUntil{};
};
