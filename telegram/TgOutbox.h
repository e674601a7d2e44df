#pragma once

#include "core/BotTypes.h"
#include "delivery/Outbox.h"
#include "telegram/TgTypes.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Telegram's limits for one bot, as the outbox keeps them.
struct TTgPace {
    TRateLimit Bot{30, std::chrono::milliseconds(1000)};
    // About one message a second to one private chat, with a short burst allowed.
    TRateLimit PrivateChat{3, std::chrono::milliseconds(3000)};
    // Group chats (negative ids): 20 messages a minute.
    TRateLimit GroupChat{20, std::chrono::milliseconds(60000)};
    // Added to every window (see TDriverOptions::TgRateMargin).
    std::chrono::milliseconds Margin{0};
};

// The event messages on their way to Telegram chats (see TOutbox): per chat in order, chats
// concurrently, within Telegram's limits; a 429 holds its chat for retry_after; a message that
// did not reach Telegram, or that Telegram turned away for now (5xx), is tried again until the
// maximum age; a refusal is reported at once. Each message is reported once: as sent (when
// LogTg is on) or as not delivered (TstConErr, with the reason and the chat); those of one chat
// that pass the maximum age together are reported together, with their count. Several messages
// waiting for one chat go as one (see TOptions::JoinMessages), so that a busy chat gets dozens of
// events a second within its one message a second.
class TTgOutbox {
public:
    // One sendMessage through the bot that runs now; it must end promptly once `abort` fires.
    using TSend = std::function<TTgReply(qint64 chatId, const QString& text, const THttpAbort& abort)>;
    // One sendMessage as a request the outbox carries itself (see TOutboxRequest): the request of
    // the bot that runs now and the reading of its answer, which keeps that bot; or, with no bot
    // to make it, the reply that stands for it.
    struct TSendRequest {
        std::optional<THttpRequest> Http;
        THttpTimeouts Timeouts;
        std::function<TTgReply(const THttpResponse&)> Answer;
        TTgReply Instead; // without Http
    };
    using TRequest = std::function<TSendRequest(qint64 chatId, const QString& text)>;

    struct TOptions {
        TTgPace Pace;
        TDeliveryRules Rules;
        std::size_t Capacity = 100000;
        // Sends under way at once (different chats).
        std::size_t MaxInFlight = 8;
        // Where the messages are kept until settled (none: nowhere); see TOutbox::TOptions.
        IJournal* Journal = nullptr;
        // Messages waiting for one chat go as one message, oldest first, joined by a blank line,
        // up to Telegram's length limit; a text is never split.
        bool JoinMessages = true;
    };
    struct THooks {
        // Request when set, else Send.
        TRequest Request;
        TSend Send;
        TLogState Report;
        std::function<bool()> LogTg;
        // See TOutbox::THooks::FiguresChanged.
        std::function<void()> FiguresChanged;
    };

    // `clock` must outlive the outbox.
    TTgOutbox(THooks hooks, TOptions options, const IClock& clock = RealClock());

    // Any thread. A text too long for one message becomes several, in order. False once the
    // outbox has stopped.
    // `since`: see TOutbox::Post.
    // `event`: see TOutbox::Post.
    bool Post(qint64 chatId, const QString& phone, const QString& text, IClock::TTimePoint since,
              IJournal::TId event = 0);
    // A message kept from an earlier run (see TOutbox::Replay); it was split when first posted.
    bool Replay(const IJournal::TMessage& message) { return FOutbox->Replay(message); }
    // See TOutbox::Stop; returns the messages left undelivered.
    std::size_t Stop(IClock::TTimePoint drainUntil) { return FOutbox->Stop(drainUntil); }
    std::size_t Pending() const { return FOutbox->Pending(); }
    std::size_t CutAtStop() const { return FOutbox->CutAtStop(); }
    // See TOutbox::ServiceBack: a bot has just started.
    void BotStarted() { FOutbox->ServiceBack(); }
    TDeliveryFigures Figures() const { return FOutbox->Figures(); }
    // See TOutbox::ServiceAnswered.
    void ServiceAnswered() { FOutbox->ServiceAnswered(); }

    // What an answer of Telegram (or its absence) means for the message.
    static TDeliveryAttempt AttemptOf(const TTgReply& reply);
    // The limit of one chat: groups and channels have negative ids.
    static TRateLimit ChatLimit(const TTgPace& pace, qint64 chatId);

private:
    void Report(TStatus status, const QString& text) const;
    void ReportGivenUp(const TOutboxMessage& message, const TOutboxGiveUp& giveUp) const;
    void ReportExpiredTogether(const std::vector<TOutboxMessage>& messages,
                               const TOutboxGiveUp& giveUp) const;
    void ReportHealth(bool failing, const TDeliveryAttempt& attempt);

    const THooks FHooks;
    bool FFailingReported = false;    // only touched by the health hook, which the outbox serialises
    std::unique_ptr<TOutbox> FOutbox; // last: its thread uses the members above
};
