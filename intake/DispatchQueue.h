#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Events wait here between their arrival (datagram receiving threads, the log poller) and their
// delivery. One dispatch thread hands them to the handler in arrival order, so a slow Telegram or
// SMS gateway never keeps the sockets from being read.
class TDispatchQueue {
public:
    using THandler = std::function<void(const TMes&)>;
    using TIdle = std::function<void()>;

    // `idle`, when given, runs on the dispatch thread every `idleEvery` that passes without an
    // event (work left over from earlier events). That time and the drain limit are read from
    // `clock`, which must outlive the queue.
    explicit TDispatchQueue(THandler handler, TIdle idle = {},
                            std::chrono::milliseconds idleEvery = std::chrono::seconds(1),
                            const IClock& clock = RealClock());
    ~TDispatchQueue(); // Close with no time to drain

    TDispatchQueue(const TDispatchQueue&) = delete;
    TDispatchQueue& operator=(const TDispatchQueue&) = delete;

    // Any thread. Ignored after Close.
    void Enqueue(TMes mes);

    // Stops taking events, delivers what is queued for at most `drainLimit`, then joins the
    // dispatch thread. Returns the number of events left undelivered.
    std::size_t Close(std::chrono::milliseconds drainLimit);

    std::size_t Pending() const;
    // Close has begun.
    bool Closing() const;

private:
    static void RunGuarded(const std::function<void()>& work);
    void Run();

    const THandler FHandler;
    const TIdle FIdle;
    const std::chrono::milliseconds FIdleEvery;
    const IClock& FClock;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TMes> FEvents;
    bool FClosing = false;
    IClock::TTimePoint FDrainDeadline;
    std::thread FThread;
};
