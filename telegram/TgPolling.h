#pragma once

#include "core/Clock.h"
#include "telegram/TgTypes.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TTgBotApi;

// The bot's short-polling loop on a worker thread of its own: getUpdates (limit 100, timeout 0,
// the update kinds of AllowedUpdates, the next expected offset) at once when started, hand the
// updates to the handler one at a time in the order received, move the offset past each handled
// update, wait the interval, and again. A failed poll is simply repeated after the interval, which
// is read from the clock.
class TTgPolling {
public:
    using THandler = std::function<void(const TTgUpdate&)>;

    static constexpr int kLimit = 100;
    static constexpr int kTimeout = 0;
    static const QStringList& AllowedUpdates();

    // `api` and `clock` must outlive the poller.
    TTgPolling(TTgBotApi& api, THandler handler, std::chrono::milliseconds interval,
               const IClock& clock = RealClock());
    ~TTgPolling(); // Stop

    TTgPolling(const TTgPolling&) = delete;
    TTgPolling& operator=(const TTgPolling&) = delete;

    void Start();
    // Returns once the worker has ended. A poll or handler under way is finished first; the
    // updates handled are then confirmed to Telegram with one short getUpdates, while those of the
    // batch not yet handled stay unconfirmed, so Telegram delivers them again to the next poller.
    // Not to be called from a handler.
    void Stop();

    // Polls done so far, answered or not (the last one at a stop not counted); a poll counts once
    // its answer has been handled and reported.
    quint64 Polls() const { return FPolls; }

private:
    void Run();
    void Poll();
    bool Stopping();
    // False when told to stop.
    bool WaitInterval();
    void HandleBatch(const TTgReply& reply);
    void ConfirmHandledUpdates();

    TTgBotApi& FApi;
    const THandler FHandler;
    const std::chrono::milliseconds FInterval;
    const IClock& FClock;
    std::atomic<quint64> FPolls{0};

    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    qint64 FOffset = 0;          // worker thread only: past the last update handled
    qint64 FConfirmedOffset = 0; // worker thread only: the offset Telegram last accepted
    std::thread FThread;
};
