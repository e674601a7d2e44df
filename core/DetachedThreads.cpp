/*
 * Counts detached threads under one mutex so that the end of main can wait for them. Ended
 * notifies the waiters after unlocking. LeaveProcess waits until the count is zero or the limit
 * passes. If the limit passes first, it flushes the standard streams and ends with _Exit, which
 * runs no exit handlers.
 */
#include "core/DetachedThreads.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct TRunning {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
};

TRunning& Running()
{
    static TRunning* const running = new TRunning; // never destroyed: detached threads use it to the end
    return *running;
}

} // namespace

namespace DetachedThreads {

void Started()
{
    TRunning& running = Running();
    std::lock_guard lock(running.Lock);
    ++running.Count;
}

void Ended()
{
    TRunning& running = Running();
    {
        std::lock_guard lock(running.Lock);
        --running.Count;
    }
    running.Changed.notify_all();
}

bool WaitAllEnded(std::chrono::milliseconds limit)
{
    TRunning& running = Running();
    std::unique_lock lock(running.Lock);
    return running.Changed.wait_for(lock, limit, [&running] { return running.Count == 0; });
}

int LeaveProcess(int exitCode, std::chrono::milliseconds limit)
{
    if (WaitAllEnded(limit))
        return exitCode;
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit does not flush stdio buffers, hence the two flushes just before it.
    std::_Exit(exitCode);
}

} // namespace DetachedThreads
