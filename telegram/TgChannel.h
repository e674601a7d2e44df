#pragma once

#include "core/ChannelFigures.h"
#include "core/Clock.h"
#include "messaging/ITgSender.h"
#include "telegram/ITgReplySender.h"
#include "telegram/TgLastMes.h"
#include "telegram/TgOutbox.h"
#include "telegram/TgSubscriptions.h"
#include "telegram/TgTypes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

class IPhoneBook;
class IStatusSink;
class TConnectionManager;
class TSettings;
class TTgBot;

// The Telegram channel: the running bot (start, stop, the sends), the bot's subscription and
// recent-events handlers, and the sends of event delivery.
//
// Threads: TgInit runs on the window's thread (one start or stop at a time); sends come from the
// dispatch thread and from the bot's own polling thread. The bot is held by shared ownership and
// swapped under a lock: a sender keeps its own reference for the duration of a send, so a stop
// never destroys a bot in use. The handlers run on the polling thread only.
class TTgChannel final : public ITgSender, public ITgReplySender {
public:
    struct TOptions {
        QString BaseUrl; // the Bot API's address without a trailing "/"
        std::chrono::milliseconds PollInterval{1000};
        TTgOutbox::TOptions Delivery; // the event messages' outbox
    };

    // Every part must outlive the channel. The bots read their timers from `clock`.
    TTgChannel(TOptions options, const TSettings& settings, const IStatusSink& status,
               const IPhoneBook& phoneBook, const TConnectionManager& database,
               const IClock& clock = RealClock());
    ~TTgChannel(); // stops a running bot without a report

    TTgChannel(const TTgChannel&) = delete;
    TTgChannel& operator=(const TTgChannel&) = delete;

    // Stops a running bot (waiting for its poll or handler under way), then starts one for the
    // token; an empty token only stops and reports "Tg Bot остановлен".
    void TgInit(const QString& token);
    bool TgRunning() const;
    // Polls of the bot that runs now (see TTgPolling::Polls); 0 without one.
    quint64 Polls() const;

    // What Telegram answered (TTgReply::NotSent when the bot is not running); no report here.
    TTgReply SendText(qint64 ChatId, const QString& Text, TTgKeyboard Keyboard) override;
    TTgReply SendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo) override;
    // One event text for the outbox, which delivers it with the bot of the moment and reports
    // it once: sent when LogTg is on, not delivered as TstConErr. False once delivery stopped.
    bool TgSendMes(qint64 ChatId, const QString& Phone, const QString& Text, IClock::TTimePoint Since,
                   IJournal::TId Event = 0) override;
    // A message kept from an earlier run, back to the outbox (see TOutbox::Replay).
    bool Replay(const IJournal::TMessage& message);
    // Ends event delivery (see TOutbox::Stop); returns the messages left undelivered.
    std::size_t StopDelivery(IClock::TTimePoint drainUntil);
    std::size_t Pending() const;
    // Of those left at the stop, the messages whose request it cut off: they may have arrived.
    std::size_t CutAtStop() const;
    // The event messages' figures; every change is also handed to the status sink.
    TChannelFigures Figures() const;

    void TgSendHelp(qint64 ChatId);
    // The bot's commands that work on subscriptions, on the polling thread.
    void TgRegUser(qint64 UserId);
    void TgUnregUser(qint64 UserId);
    void TgLastMes(qint64 UserId);
    void TgOnContact(const TTgMessage& Message);

private:
    std::shared_ptr<TTgBot> CurrentBot() const;
    void StopRunning();
    void PublishFigures() const;

    const TOptions FOptions;
    const IClock& FClock;
    const TSettings& FSettings;
    const IStatusSink& FStatus;
    // Subscriptions live in the access-control database only; the handlers keep no state.
    TTgSubscriptions FSubscriptions;
    TTgLastMes FLastMes;

    std::mutex FInitLock; // one start or stop at a time
    mutable std::mutex FBotLock;
    std::shared_ptr<TTgBot> FBot;

    std::unique_ptr<TTgOutbox> FOutbox; // last: its thread uses the members above
};
