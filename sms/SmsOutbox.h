#pragma once

#include "core/BotTypes.h"
#include "delivery/Outbox.h"
#include "sms/SmsRuClient.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// The SMS on their way to the gateway (see TOutbox): per number in order, numbers concurrently.
// An SMS that did not reach the gateway, or that it turned away for now (HTTP 429 or 5xx), is
// tried again until the maximum age; the gateway's own refusals (a status other than "OK") are
// final and reported at once. Each SMS is reported once: as sent (when LogSmsRu is on) or as not
// delivered (TstConErr, with the reason and the number); those of one number that pass the
// maximum age together are reported together, with their count. A gateway that stops answering
// is reported once, and once again when it answers. While the channel is switched on but its
// client is still being set up, the SMS wait for it instead of being refused.
class TSmsOutbox {
public:
    // One send through the client that exists now; nullopt when there is none (no account
    // key). It must end promptly once `abort` fires.
    using TSend = std::function<std::optional<TSmsRuClient::TReply>(const QString& phone, const QString& text,
                                                                    const THttpAbort& abort)>;
    // One send as a request the outbox carries itself (see TOutboxRequest): the gateway request
    // of the client that exists now and the reading of its answer, which keeps that client;
    // nullopt when there is none (no account key).
    struct TSendRequest {
        THttpRequest Http;
        THttpTimeouts Timeouts;
        std::function<TSmsRuClient::TReply(const THttpResponse&)> Answer;
    };
    using TRequest = std::function<std::optional<TSendRequest>(const QString& phone, const QString& text)>;

    struct TOptions {
        TDeliveryRules Rules;
        std::size_t Capacity = 100000;
        // SMS under way at once (different numbers).
        std::size_t MaxInFlight = 4;
        // Where the messages are kept until settled (none: nowhere); see TOutbox::TOptions.
        IJournal* Journal = nullptr;
    };
    struct THooks {
        // Request when set, else Send.
        TRequest Request;
        TSend Send;
        // Whether a send that found no client may wait for one: the channel is switched on with
        // an account key and is being started. Without it, or when false, it is a refusal.
        std::function<bool()> Starting;
        TLogState Report;
        std::function<bool()> LogSmsRu;
        // See TOutbox::THooks::FiguresChanged.
        std::function<void()> FiguresChanged;
    };

    // `clock` must outlive the outbox.
    TSmsOutbox(THooks hooks, TOptions options, const IClock& clock = RealClock());

    // Any thread; false once the outbox has stopped.
    // `since`: see TOutbox::Post.
    bool Post(const QString& phone, const QString& text, IClock::TTimePoint since, IJournal::TId event = 0)
    {
        return FOutbox->Post(phone, text, QString(), since, event);
    }
    // An SMS kept from an earlier run (see TOutbox::Replay).
    bool Replay(const IJournal::TMessage& message) { return FOutbox->Replay(message); }
    std::size_t Stop(IClock::TTimePoint drainUntil) { return FOutbox->Stop(drainUntil); }
    std::size_t Pending() const { return FOutbox->Pending(); }
    std::size_t CutAtStop() const { return FOutbox->CutAtStop(); }
    // See TOutbox::ServiceBack: a client has just been set up; `answered`: its balance came.
    void ClientStarted(bool answered) { FOutbox->ServiceBack(answered); }
    TDeliveryFigures Figures() const { return FOutbox->Figures(); }
    // See TOutbox::ServiceAnswered.
    void ServiceAnswered() { FOutbox->ServiceAnswered(); }

    // What the gateway's answer (or its absence) means for the SMS; no client is a refusal.
    static TDeliveryAttempt AttemptOf(const std::optional<TSmsRuClient::TReply>& reply);
    // What a send that found no client comes to while the channel starts: it waits.
    static TDeliveryAttempt StartingAttempt();

private:
    // What a send that found no client comes to.
    TDeliveryAttempt WithoutClient() const;
    void Report(TStatus status, const QString& text) const;
    void ReportGivenUp(const TOutboxMessage& message, const TOutboxGiveUp& giveUp) const;
    void ReportHealth(bool failing, const TDeliveryAttempt& attempt);

    const THooks FHooks;
    bool FFailingReported = false;    // only touched by the health hook, which the outbox serialises
    std::unique_ptr<TOutbox> FOutbox; // last: its thread uses the members above
};
