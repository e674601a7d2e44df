#pragma once

#include <chrono>
#include <thread>

// How long a test waits for something that should happen soon: a sanitizer build on a loaded
// machine is many times slower than a plain one, and a wait that holds ends as soon as it can.
inline constexpr std::chrono::milliseconds kGenerousWait{30000};

// Polls `done` until it holds or `limit` has passed; says whether it holds.
template <typename TDone>
bool WaitUntil(TDone done, std::chrono::milliseconds limit = kGenerousWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
