#pragma once

#include "delivery/DeliveryRules.h"
#include "delivery/HttpClient.h"
#include "delivery/HttpMulti.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Carries the attempts of one outbox while its loop thread goes on: HTTP requests many at once
// through one THttpMulti on the loop thread itself, and blocking sends (a channel that only has
// those) each on a sender thread of its own, made as they are needed up to a bound. The loop
// thread starts attempts, waits for them (or a wake-up) and collects what they came to; every
// attempt under way listens to the outbox's abort.
//
// Threads: everything but Wake on the loop thread only; Wake from any thread.
class TOutboxTransport {
public:
    using TId = std::uint64_t;
    using TAnswer = std::function<TDeliveryAttempt(const THttpResponse&)>;
    using TSend = std::function<TDeliveryAttempt()>;
    struct TEnded {
        TId Id = 0;
        TDeliveryAttempt Attempt;
    };

    // `senders`: the most sender threads it makes; `threadName`: theirs.
    TOutboxTransport(std::size_t senders, std::string threadName, const THttpAbort& abort);
    // Waits for the sends under way, which the abort ends.
    ~TOutboxTransport();

    TOutboxTransport(const TOutboxTransport&) = delete;
    TOutboxTransport& operator=(const TOutboxTransport&) = delete;

    void StartRequest(TId id, const THttpRequest& request, const THttpTimeouts& timeouts, TAnswer answer);
    void StartSend(TId id, TSend send);
    // An attempt that came to `attempt` without going anywhere.
    void EndNow(TId id, TDeliveryAttempt attempt);

    // Moves the requests on; the attempts that ended since the last call, each once.
    std::vector<TEnded> Collect();
    // Blocks until a request has something to do, an attempt ends, Wake is called or `limit` has
    // passed; says whether it was woken (by Wake or an ended send).
    bool Wait(std::chrono::milliseconds limit);
    void Wake() { FMulti.Wake(); }

    // Attempts started and not yet collected.
    std::size_t UnderWay() const { return FUnderWay; }

private:
    void RunSender();

    const std::size_t FMaxSenders;
    const std::string FThreadName;
    const THttpAbort& FAbort;

    THttpMulti FMulti;
    std::map<THttpMulti::TId, std::pair<TId, TAnswer>> FRequests;
    std::vector<TEnded> FEndedNow;
    std::size_t FUnderWay = 0;

    // The sender threads and what passes between them and the loop thread.
    std::mutex FSendLock;
    std::condition_variable FSendWake;
    std::deque<std::pair<TId, TSend>> FSends;
    std::vector<TEnded> FSent;
    std::size_t FIdleSenders = 0;
    bool FClosing = false;
    std::vector<std::thread> FSenders;
};
