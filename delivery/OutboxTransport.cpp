/*
 * Runs an outbox's deliveries by three paths and hands every ending to the caller through one
 * place. HTTP requests go through a THttpMulti that the caller performs itself. Blocking sends go
 * to a pool of sender threads. EndNow records an outcome that needs no transfer at all. Collect
 * gathers the endings from all three paths, and FUnderWay counts the items that were started and
 * not yet collected. Wait returns at once while EndNow results are pending; otherwise it blocks in
 * the multi, which the sender threads wake after each send.
 */
#include "delivery/OutboxTransport.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <utility>

// At least one sender thread is allowed, even when `senders` is 0.
TOutboxTransport::TOutboxTransport(std::size_t senders, std::string threadName, const THttpAbort& abort)
    : FMaxSenders(std::max<std::size_t>(senders, 1))
    , FThreadName(std::move(threadName))
    , FAbort(abort)
{
}

TOutboxTransport::~TOutboxTransport()
{
    {
        std::lock_guard lock(FSendLock);
        FClosing = true;
    }
    FSendWake.notify_all();
    for (std::thread& sender : FSenders)
        sender.join();
}

void TOutboxTransport::StartRequest(TId id, const THttpRequest& request, const THttpTimeouts& timeouts,
                                    TAnswer answer)
{
    ++FUnderWay;
    const THttpMulti::TId transfer = FMulti.Start(request, timeouts, {&FAbort});
    FRequests.emplace(transfer, std::make_pair(id, std::move(answer)));
}

void TOutboxTransport::StartSend(TId id, TSend send)
{
    ++FUnderWay;
    std::lock_guard lock(FSendLock);
    FSends.emplace_back(id, std::move(send));
    // A thread is started only when fewer senders are idle than sends are queued and the pool is
    // below its maximum. For example, 1 idle sender, 2 queued sends and 1 thread out of 4 start a
    // second thread.
    if (FIdleSenders >= FSends.size() || FSenders.size() >= FMaxSenders) {
        FSendWake.notify_one();
        return;
    }
    FSenders.emplace_back([this] {
        TThreadEnd threadEnd;
        SetCurrentThreadName(FThreadName.c_str());
        RunSender();
    });
}

void TOutboxTransport::EndNow(TId id, TDeliveryAttempt attempt)
{
    ++FUnderWay;
    FEndedNow.push_back({id, std::move(attempt)});
}

void TOutboxTransport::RunSender()
{
    std::unique_lock lock(FSendLock);
    for (;;) {
        ++FIdleSenders;
        FSendWake.wait(lock, [this] { return FClosing || !FSends.empty(); });
        --FIdleSenders;
        // The wait ends with nothing queued only when closing, so queued sends are still carried
        // out before a sender exits.
        if (FSends.empty())
            return;
        auto [id, send] = std::move(FSends.front());
        FSends.pop_front();
        lock.unlock();
        TEnded ended{id, send()};
        send = nullptr; // what the send holds goes on this thread, before the loop hears of it
        lock.lock();
        FSent.push_back(std::move(ended));
        // Wakes the caller blocked in Wait, so that Collect picks this result up.
        FMulti.Wake();
    }
}

std::vector<TOutboxTransport::TEnded> TOutboxTransport::Collect()
{
    std::vector<TEnded> ended = std::exchange(FEndedNow, {});
    for (THttpMulti::TDone& done : FMulti.Perform()) {
        const auto request = FRequests.find(done.Id);
        // A finished transfer with no request on record ends nothing.
        if (request == FRequests.end())
            continue;
        auto [id, answer] = std::move(request->second);
        FRequests.erase(request);
        ended.push_back({id, answer(done.Response)});
    }
    {
        std::lock_guard lock(FSendLock);
        for (TEnded& sent : FSent)
            ended.push_back(std::move(sent));
        FSent.clear();
    }
    FUnderWay -= ended.size();
    return ended;
}

bool TOutboxTransport::Wait(std::chrono::milliseconds limit)
{
    if (!FEndedNow.empty())
        return true;
    return FMulti.Wait(limit);
}
