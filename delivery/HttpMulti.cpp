/*
 * Runs many requests side by side on one libcurl multi handle, each carried by a THttpTransfer
 * taken from a pool and given back when it ends. Start prepares a transfer and adds its easy
 * handle, or records an at-once outcome in EndedEarly. Perform drives libcurl, collects what
 * libcurl reports done, then sweeps the rest for aborts, own limits and a failed loop. Wait sleeps
 * in libcurl's poll no longer than the nearest limit. End is the one path that takes a handle out
 * of the multi, yields its answer and pools its transfer.
 */
#include "delivery/HttpMulti.h"

#include "delivery/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>

namespace {

struct TMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Handles of ended requests kept beyond this many are freed: more than an outbox keeps in flight.
constexpr std::size_t kMaxPooled = 64;

} // namespace

struct THttpMulti::TImpl {
    std::unique_ptr<CURLM, TMultiDeleter> Multi;
    // Set by Wake from any thread and read-and-cleared by Wait, so a wake-up given between two
    // Waits is reported by the next one.
    std::atomic<bool> Woken{false};
    TId NextId = 1;
    std::map<CURL*, std::pair<TId, std::unique_ptr<THttpTransfer>>> Running;
    std::vector<TDone> EndedEarly; // never got to libcurl
    std::vector<std::unique_ptr<THttpTransfer>> Pool;

    TImpl()
    {
        THttpTransfer::InitCurl();
        Multi.reset(curl_multi_init());
    }
    // The easy handles go before the multi handle that they may still be added to.
    ~TImpl()
    {
        for (auto& [easy, running] : Running)
            curl_multi_remove_handle(Multi.get(), easy);
        Running.clear();
        Pool.clear();
    }

    std::unique_ptr<THttpTransfer> TakeTransfer()
    {
        if (Pool.empty())
            return std::make_unique<THttpTransfer>();
        std::unique_ptr<THttpTransfer> transfer = std::move(Pool.back());
        Pool.pop_back();
        return transfer;
    }
    // A transfer that is invalid, or one beyond kMaxPooled, is not kept: the unique_ptr goes out
    // of scope here and frees its easy handle.
    void GiveBack(std::unique_ptr<THttpTransfer> transfer)
    {
        if (transfer->Valid() && Pool.size() < kMaxPooled)
            Pool.push_back(std::move(transfer));
    }

    // The id and transfer are moved out before the entry is erased, so the transfer outlives its
    // map slot long enough for Finish to build the answer; only then does it go back to the pool.
    void End(std::map<CURL*, std::pair<TId, std::unique_ptr<THttpTransfer>>>::iterator running, CURLcode code,
             THttpTransfer::TEnd end, std::vector<TDone>& done)
    {
        curl_multi_remove_handle(Multi.get(), running->first);
        auto [id, transfer] = std::move(running->second);
        Running.erase(running);
        done.push_back({id, transfer->Finish(code, end)});
        GiveBack(std::move(transfer));
    }
};

THttpMulti::THttpMulti()
    : FImpl(std::make_unique<TImpl>())
{
}

THttpMulti::~THttpMulti() = default;

bool THttpMulti::Valid() const { return FImpl->Multi != nullptr; }

THttpMulti::TId THttpMulti::Start(const THttpRequest& request, const THttpTimeouts& timeouts,
                                  THttpAborts aborts)
{
    return Start(request, timeouts, std::vector<const THttpAbort*>(aborts));
}

THttpMulti::TId THttpMulti::Start(const THttpRequest& request, const THttpTimeouts& timeouts,
                                  const std::vector<const THttpAbort*>& aborts)
{
    TImpl& impl = *FImpl;
    const TId id = impl.NextId++;
    // An abort that has already fired ends the request without touching libcurl; its answer waits
    // in EndedEarly for the next Perform.
    if (std::any_of(aborts.begin(), aborts.end(),
                    [](const THttpAbort* abort) { return abort && abort->Aborted(); })) {
        impl.EndedEarly.push_back({id, THttpTransfer::NotStarted(QStringLiteral("Aborted"), true)});
        return id;
    }
    std::unique_ptr<THttpTransfer> transfer = Valid() ? impl.TakeTransfer() : nullptr;
    if (!transfer || !transfer->Valid()) {
        impl.EndedEarly.push_back(
            {id, THttpTransfer::NotStarted(QStringLiteral("libcurl could not be initialised"), false)});
        return id;
    }
    // Null aborts are dropped here, so THttpTransfer::Aborted can call every entry without a
    // check.
    std::vector<const THttpAbort*> listening;
    for (const THttpAbort* abort : aborts)
        if (abort)
            listening.push_back(abort);
    transfer->Prepare(request, timeouts, std::move(listening));
    CURL* easy = transfer->Easy();
    // If the multi refuses the handle, Finish with LoopFailed builds the answer and releases the
    // prepared buffers before the transfer returns to the pool.
    if (curl_multi_add_handle(impl.Multi.get(), easy) != CURLM_OK) {
        impl.EndedEarly.push_back({id, transfer->Finish(CURLE_OK, THttpTransfer::TEnd::LoopFailed)});
        impl.GiveBack(std::move(transfer));
        return id;
    }
    impl.Running.emplace(easy, std::make_pair(id, std::move(transfer)));
    return id;
}

std::vector<THttpMulti::TDone> THttpMulti::Perform()
{
    TImpl& impl = *FImpl;
    std::vector<TDone> done = std::exchange(impl.EndedEarly, {});
    if (impl.Running.empty())
        return done;
    int stillRunning = 0;
    const bool loopFailed = curl_multi_perform(impl.Multi.get(), &stillRunning) != CURLM_OK;
    int queued = 0;
    // This runs before the sweep below, so handles that libcurl reports done are already out of
    // Running and are not ended twice.
    while (CURLMsg* message = curl_multi_info_read(impl.Multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto running = impl.Running.find(message->easy_handle);
        if (running != impl.Running.end())
            impl.End(running, message->data.result, THttpTransfer::TEnd::None, done);
    }
    // What libcurl has not ended: an abort, a limit of its own, or a loop that failed ends it.
    const THttpTransfer::TClock::time_point now = THttpTransfer::TClock::now();
    for (auto running = impl.Running.begin(); running != impl.Running.end();) {
        // Taken first because End erases the current entry and invalidates its iterator.
        const auto next = std::next(running);
        THttpTransfer::TEnd end =
            loopFailed ? THttpTransfer::TEnd::LoopFailed : running->second.second->Struck(now);
        // stillRunning at 0 means libcurl carries no transfer, yet this one was not reported done
        // above, so it is ended rather than waited for.
        if (end == THttpTransfer::TEnd::None && stillRunning == 0)
            end = THttpTransfer::TEnd::LoopFailed; // libcurl lost it
        if (end != THttpTransfer::TEnd::None)
            impl.End(running, CURLE_OK, end, done);
        running = next;
    }
    return done;
}

bool THttpMulti::Wait(std::chrono::milliseconds limit)
{
    TImpl& impl = *FImpl;
    // Answers already in EndedEarly need no poll: this returns at once so that the caller's next
    // Perform hands them out.
    if (!impl.EndedEarly.empty())
        return impl.Woken.exchange(false);
    auto wait = limit;
    if (!impl.Running.empty()) {
        THttpTransfer::TClock::time_point nextLimit = THttpTransfer::TClock::time_point::max();
        for (const auto& [easy, running] : impl.Running)
            nextLimit = std::min(nextLimit, running.second->NextLimit());
        // Rounded up so the poll does not wake just short of the limit; a limit 250.3 ms away
        // gives 251 ms, and one already past clamps to 0, which skips the poll.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(nextLimit - THttpTransfer::TClock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), limit);
    }
    // curl_multi_poll takes an int of milliseconds; a longer wait is a loop turn more.
    const auto cap = std::chrono::milliseconds(std::numeric_limits<int>::max());
    if (wait.count() > 0 && impl.Multi)
        curl_multi_poll(impl.Multi.get(), nullptr, 0, int(std::min(wait, cap).count()), nullptr);
    return impl.Woken.exchange(false);
}

void THttpMulti::Wake()
{
    FImpl->Woken.store(true);
    if (FImpl->Multi)
        curl_multi_wakeup(FImpl->Multi.get());
}

std::size_t THttpMulti::Running() const { return FImpl->Running.size() + FImpl->EndedEarly.size(); }

std::size_t THttpMulti::Pooled() const { return FImpl->Pool.size(); }
