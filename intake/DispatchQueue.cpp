/*
 * Runs one dispatch thread that takes queued events in order and hands each to the handler.
 * Enqueue and Close share the lock, the deque and the closing flag with Run. Close sets the drain
 * deadline once, wakes the thread, joins it and drops whatever is left.
 */
#include "intake/DispatchQueue.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <utility>

TDispatchQueue::TDispatchQueue(THandler handler, TIdle idle, std::chrono::milliseconds idleEvery,
                               const IClock& clock)
    : FHandler(std::move(handler))
    , FIdle(std::move(idle))
    , FIdleEvery(idleEvery)
    , FClock(clock)
    , FThread([this] {
        SetCurrentThreadName("dispatch");
        TThreadEnd threadEnd;
        Run();
    })
{
}

TDispatchQueue::~TDispatchQueue() { Close(std::chrono::milliseconds(0)); }

void TDispatchQueue::Enqueue(TMes mes)
{
    {
        std::lock_guard lock(FLock);
        if (FClosing)
            return;
        FEvents.push_back(std::move(mes));
    }
    FWake.notify_one();
}

std::size_t TDispatchQueue::Close(std::chrono::milliseconds drainLimit)
{
    {
        std::lock_guard lock(FLock);
        if (!FClosing) {
            FClosing = true;
            // Only the first Close sets the deadline; later calls keep it.
            FDrainDeadline = FClock.Now() + drainLimit;
        }
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
    std::lock_guard lock(FLock);
    const std::size_t left = FEvents.size();
    FEvents.clear();
    return left;
}

std::size_t TDispatchQueue::Pending() const
{
    std::lock_guard lock(FLock);
    return FEvents.size();
}

bool TDispatchQueue::Closing() const
{
    std::lock_guard lock(FLock);
    return FClosing;
}

void TDispatchQueue::RunGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        // Delivery reports its own failures; one bad event must not stop the others.
    }
}

void TDispatchQueue::Run()
{
    std::unique_lock lock(FLock);
    const auto woken = [this] { return FClosing || !FEvents.empty(); };
    for (;;) {
        if (!FIdle) {
            FWake.wait(lock, woken);
        } else if (!FClock.WaitFor(FWake, lock, FIdleEvery, woken)) {
            lock.unlock();
            RunGuarded(FIdle);
            lock.lock();
            continue;
        }
        // The queue can only be empty here when closing, because the wait returns only when
        // closing or holding an event.
        if (FEvents.empty() || (FClosing && FClock.Now() >= FDrainDeadline))
            return;
        TMes mes = std::move(FEvents.front());
        FEvents.pop_front();
        // The handler runs unlocked, so a slow delivery never blocks Enqueue.
        lock.unlock();
        RunGuarded([this, &mes] { FHandler(mes); });
        lock.lock();
    }
}
