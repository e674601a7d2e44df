#pragma once

#include "tests/fakes/ManualClock.h"
#include "tests/fakes/WaitUntil.h"

#include <chrono>

// Moves `clock` on by `step` at a time until `done` holds, or kGenerousWait of real time has
// passed; says whether it holds. For a part that waits for several moments in turn (back-offs that
// double, a pacer's windows) where the test checks what comes of them; the waiting part sees each
// step within a millisecond.
template <typename TDone>
bool AdvanceUntil(TManualClock& clock, TDone done, std::chrono::milliseconds step)
{
    return WaitUntil([&] {
        if (done())
            return true;
        clock.Advance(step);
        return false;
    });
}
