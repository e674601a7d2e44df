#include "telegram/TgPolling.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"
#include "telegram/TgBotApi.h"

#include <QJsonArray>

#include <algorithm>
#include <utility>

const QStringList& TTgPolling::AllowedUpdates()
{
    static const QStringList kinds{
        QStringLiteral("message"),        QStringLiteral("edited_message"),
        QStringLiteral("channel_post"),   QStringLiteral("edited_channel_post"),
        QStringLiteral("inline_query"),   QStringLiteral("chosen_inline_result"),
        QStringLiteral("callback_query"),
    };
    return kinds;
}

TTgPolling::TTgPolling(TTgBotApi& api, THandler handler, std::chrono::milliseconds interval,
                       const IClock& clock)
    : FApi(api)
    , FHandler(std::move(handler))
    , FInterval(interval)
    , FClock(clock)
{
}

TTgPolling::~TTgPolling() { Stop(); }

void TTgPolling::Start()
{
    std::lock_guard lock(FLock);
    if (FThread.joinable() || FStopping)
        return;
    FThread = std::thread([this] {
        SetCurrentThreadName("tg-poll");
        TThreadEnd threadEnd;
        Run();
    });
}

void TTgPolling::Stop()
{
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

bool TTgPolling::Stopping()
{
    std::lock_guard lock(FLock);
    return FStopping;
}

bool TTgPolling::WaitInterval()
{
    std::unique_lock lock(FLock);
    FClock.WaitFor(FWake, lock, FInterval, [this] { return FStopping; });
    return !FStopping;
}

// The first poll goes out at once, so that a start is confirmed (or its failure seen) without
// waiting a whole interval; the interval is the pause between two polls.
void TTgPolling::Run()
{
    if (!Stopping()) {
        do
            Poll();
        while (WaitInterval());
    }
    ConfirmHandledUpdates();
}

void TTgPolling::Poll()
{
    const qint64 offset = FOffset;
    const TTgReply reply = FApi.GetUpdates(offset, kLimit, kTimeout, AllowedUpdates());
    if (reply.Ok) {
        FConfirmedOffset = offset;
        HandleBatch(reply);
    }
    ++FPolls;
}

// Telegram forgets an update only when a later getUpdates asks for the offset past it. Without
// this last one, a restart within the updates' lifetime would handle the last batch again (a
// /lastmes answered twice). It does not wait for new updates, and what it returns stays
// unconfirmed for the next poller.
void TTgPolling::ConfirmHandledUpdates()
{
    if (FOffset > FConfirmedOffset)
        FApi.GetUpdates(FOffset, 1, 0, AllowedUpdates(), false);
}

void TTgPolling::HandleBatch(const TTgReply& reply)
{
    const QJsonArray updates = reply.Result.toArray();
    for (const QJsonValue& value : updates) {
        {
            std::lock_guard lock(FLock);
            if (FStopping)
                return;
        }
        const std::optional<TTgUpdate> update = TTgUpdate::FromJson(value.toObject());
        if (!update)
            continue;
        try {
            FHandler(*update);
        } catch (...) {
            // A handler reports its own failures; polling goes on with the next update.
        }
        FOffset = std::max(FOffset, update->UpdateId + 1);
    }
}
