#pragma once

#include "core/ChannelFigures.h"
#include "core/Clock.h"
#include "core/IJournal.h"
#include "delivery/DeliveryRules.h"
#include "delivery/HttpClient.h"
#include "delivery/OutboxMessage.h"
#include "delivery/OutboxQueues.h"
#include "delivery/OutboxTransport.h"
#include "delivery/RateWindow.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Why a message was given up.
struct TOutboxGiveUp {
    enum class TWhy { Refused, Uncertain, Expired };
    TWhy Why = TWhy::Expired;
    QString Reason;                   // the last thing the service or the network said
    std::chrono::milliseconds Age{0}; // of the oldest, when several are given up together

    // What the channels add to the reason of a message given up at its maximum age.
    QString ExpiredText() const;
    // The same for `count` messages of one recipient given up together.
    QString ExpiredTogetherText(std::size_t count) const;
};

// One attempt as a request the outbox carries itself: the HTTP request with its limits and the
// reading of its answer (which holds whatever it needs, the client that made the request, until
// then); or, when no request can be made now (no client), what the attempt comes to at once.
struct TOutboxRequest {
    std::optional<THttpRequest> Http;
    THttpTimeouts Timeouts;
    std::function<TDeliveryAttempt(const THttpResponse&)> Answer;
    TDeliveryAttempt Instead; // without Http

    static TOutboxRequest Of(THttpRequest request, THttpTimeouts timeouts,
                             std::function<TDeliveryAttempt(const THttpResponse&)> answer);
    static TOutboxRequest Settled(TDeliveryAttempt attempt);
};

// Delivers messages through a channel on one thread of its own, so that senders never wait for
// the service: the thread keeps many requests under way at once over kept-alive connections
// (TOutboxTransport) and waits on the clock for the next moment something falls due. Messages of
// one recipient go out in order, one at a time; different recipients are served concurrently and
// in turn. Pacers keep the sends within the service's limits (overall and per recipient); a failed
// attempt is handled by TDeliveryRules, and while a recipient's first message waits for its retry
// the recipient's later messages wait behind it. When joining is on, the messages waiting for one
// recipient go out together as one send (see TOptions::JoinLimit): one attempt, one pace, one
// retry for them all, each still reported and counted on its own. Every waiting message is given
// up once it is older than the maximum age, tried or not; those of one recipient that pass it
// together are reported together. A recipient whose service has just come back gets one more try
// before its messages are given up. The number of waiting messages is bounded: beyond it the
// oldest waiting one is dropped, and the drops are reported with their count (at most once per
// DropReportInterval, so a flood does not flood the log). The hooks run on the outbox's thread
// (Send: on a sender thread), never under the outbox's lock; the report of a recipient's message
// always comes before its next message is tried. The sends that start together journal their
// begin together: one wait for the journal's commit per turn, not per send. Every pause, pace, age
// and deadline is read from the clock it is given.
class TOutbox {
public:
    using TTimePoint = IClock::TTimePoint;

    struct TOptions {
        // Attempts under way at once, over all recipients.
        std::size_t MaxInFlight = 8;
        std::size_t Capacity = 100000;
        TDeliveryRules Rules;
        TRateLimit Overall;
        // Per recipient; empty: no limit.
        std::function<TRateLimit(const QString& key)> KeyLimit;
        // Added to every pacing window, for a service that counts arrivals.
        std::chrono::milliseconds PaceMargin{0};
        // A 429 holds every recipient for its retry_after, but at most this long: it may
        // concern the overall limit, which frees itself within its window, while a long pause
        // concerns only its recipient.
        std::chrono::milliseconds OverallHoldCap{1000};
        std::chrono::milliseconds DropReportInterval{1000};
        // The outbox's thread is named this ("tg-out"); the threads of blocking sends this and
        // "-send".
        std::string ThreadName = "out";
        // Where the messages are kept until settled (none: nowhere), and the channel they are
        // journalled under (IJournal::kChannelTelegram, kChannelSms). Not owned; it outlives the
        // outbox.
        IJournal* Journal = nullptr;
        QString JournalChannel;
        // Messages waiting for one recipient go out as one send, oldest first, their texts joined
        // by JoinSeparator, at most JoinLimit characters (UTF-16 units) in all; a text is never
        // split, one that does not fit waits for the next send. 0: one message per send.
        qsizetype JoinLimit = 0;
        QString JoinSeparator = QStringLiteral("\n\n");
        // Messages of one recipient that pass their maximum age within this long of the first
        // are given up together, with one report, this long after the first at the latest.
        std::chrono::milliseconds ExpiryGather{1000};
    };

    struct THooks {
        // One attempt as a request the outbox carries (the road that keeps no thread per
        // attempt); called on the outbox's thread.
        std::function<TOutboxRequest(const TOutboxMessage&)> Request;
        // One attempt that blocks until it ends, for a channel without Request; it runs on a
        // sender thread and must end promptly once `abort` fires.
        std::function<TDeliveryAttempt(const TOutboxMessage&, const THttpAbort& abort)> Send;
        std::function<void(const TOutboxMessage&)> Delivered;
        std::function<void(const TOutboxMessage&, const TOutboxGiveUp&)> GivenUp;
        // Several messages of one recipient given up together at their maximum age, oldest
        // first: one report for them all. Without it each goes to GivenUp.
        std::function<void(const std::vector<TOutboxMessage>&, const TOutboxGiveUp&)> ExpiredTogether;
        std::function<void(std::size_t count)> Dropped;
        // The service started failing (true) or works again (false); `attempt` says why.
        std::function<void(bool failing, const TDeliveryAttempt& attempt)> Health;
        // Figures() may have changed: a message came, was settled or waits for another try.
        std::function<void()> FiguresChanged;
    };

    // `clock` must outlive the outbox.
    TOutbox(TOptions options, THooks hooks, const IClock& clock = RealClock());
    ~TOutbox(); // Stop with no time to drain

    TOutbox(const TOutbox&) = delete;
    TOutbox& operator=(const TOutbox&) = delete;

    // Any thread. False once Stop has begun (the message is not taken). `since`: when the message
    // came into being (its event was received); its age, and so its maximum age, counts from then,
    // so an event that waited elsewhere first (for the database) does not get a fresh allowance.
    // `event`: the journal's entry of the event it is made for (0: none), journalled with it.
    bool Post(const QString& key, const QString& text, const QString& note = QString(),
              std::optional<TTimePoint> since = std::nullopt, IJournal::TId event = 0);
    // A message the journal kept from an earlier run, behind the ones of its recipient posted so
    // far; it keeps its journal entry and its age. False once Stop has begun.
    bool Replay(const IJournal::TMessage& message);

    // Stops taking messages, goes on delivering until everything is out or `drainUntil`, then
    // aborts the attempts under way and ends the thread. Returns the messages left undelivered.
    // A recipient whose next try falls after `drainUntil` does not hold the stop up.
    std::size_t Stop(TTimePoint drainUntil);

    // Any thread: the service may work again (its client has just started, say). Recipients that
    // wait for a retry because the service could not be reached are tried now, once more each
    // even if their messages have passed their maximum age meanwhile. `answered`: the service
    // has just answered (a check of the account went through), so it is no longer failing.
    void ServiceBack(bool answered = false);

    std::size_t Pending() const;
    // Messages whose request the stop cut off: they may have arrived (counted in Stop's result).
    std::size_t CutAtStop() const;
    // Attempts that have ended, whatever they came to; a test waits for them to know that the
    // outbox has done what it was given.
    std::size_t AttemptsMade() const;
    // How often a post or ServiceBack woke the outbox's thread from its wait, for something due
    // before it would have looked: a test sees that posts behind a send under way, and the sends,
    // wake nobody.
    std::size_t Wakes() const;
    // What the outbox has delivered, given up and holds now, and the service's health.
    TDeliveryFigures Figures() const;
    // Any thread. A request of the channel made outside the outbox (the bot's poll, the gateway's
    // balance) got a usable answer: a service marked failing works again, unless a message still
    // waits for its retry, whose own next try says whether the service takes messages. Without
    // it, a failure after which nothing more was sent (a give-up of a message that may have
    // arrived) would leave the service failing until the next message.
    void ServiceAnswered();

private:
    using TPick = TOutboxPick;

    // A message as it is taken: `JournalId` 0 journals it now.
    struct TAccepted {
        QString Key;
        QString Text;
        QString Note;
        TTimePoint Accepted;
        IJournal::TId JournalId = 0;
        IJournal::TId Event = 0;
    };
    // Under no lock: takes the message.
    bool Accept(TAccepted message);
    IJournal::TId JournalMessage(const TAccepted& message) const;
    // The journal's part of an attempt: begun before the request, undone when the request did not
    // reach the service, settled once the message is delivered or given up and reported. A
    // request cut at the stop stays begun: it may have arrived.
    static std::vector<IJournal::TId> JournalIdsOf(const std::vector<TOutboxMessage>& messages);
    void JournalBegin(const std::vector<TOutboxMessage>& messages) const;
    // On the outbox's thread: what the attempts of a turn came to goes to the journal together
    // (JournalFlush), one call for the settled ones and one for those to be tried again.
    void JournalAfterAttempt(const std::vector<TOutboxMessage>& messages, const TDeliveryStep& step);
    void JournalFlush();
    void JournalSettle(std::vector<IJournal::TId> messages) const;

    // The outbox's thread: a turn settles the attempts that ended, starts those that are due and
    // waits for the next of either.
    void Run();
    // Under FLock: what is due at `now`, up to the attempts the thread may still start; `wakeAt`:
    // when the thread looks again if nothing else wakes it.
    std::vector<TPick> PicksDue(TTimePoint now, TTimePoint& wakeAt);
    // Under no lock: gives up the expired messages of the picks, journals their sends as begun
    // (one journal commit for them all) and starts them.
    void Launch(std::vector<TPick> picks);
    void StartAttempt(TPick pick);
    // Under no lock: what the attempts came to, reported, journalled and settled.
    struct TConclusion {
        TPick Pick;
        TDeliveryAttempt Attempt;
        TDeliveryStep Step;
        TTimePoint Now;
    };
    void FinishAll(const std::vector<TOutboxTransport::TEnded>& ended);
    void Finish(const TOutboxTransport::TEnded& ended, std::vector<TConclusion>& concluded);
    void Conclude(const TPick& pick, const TDeliveryAttempt& attempt, const TDeliveryStep& step,
                  TTimePoint now);
    // Under no lock: waits until `wakeAt`, a wake-up or an attempt's end; collects what ended.
    void WaitForWork(TTimePoint wakeAt, std::vector<TOutboxTransport::TEnded>& ended);
    // Under FLock: wakes the thread when it waits and something falls due at `due`, before it
    // would look on its own.
    void WakeFor(TTimePoint due);

    // Under no lock: the hooks that report the messages given up.
    void ReportExpired(const std::vector<TOutboxMessage>& messages, const QString& reason,
                       TTimePoint now) const;
    void ReportGivenUp(const std::vector<TOutboxMessage>& messages, const TDeliveryAttempt& attempt,
                       TTimePoint now) const;
    // Returns the journal id of the message dropped (0: none or not journalled).
    IJournal::TId DropOldest();
    // Under FLock; the count to report now, 0 when nothing is due.
    std::size_t TakeDueDrops(TTimePoint now, bool force);
    void ReportHealth(const TDeliveryAttempt& attempt);
    // Under no lock: the last attempt that did not deliver, for the figures.
    void NoteFailure(const TDeliveryAttempt& attempt);
    void ReportFiguresChanged() const;

    // Under FLock: when the drops are reported.
    TTimePoint DropsDue() const;

    const TOptions FOptions;
    const THooks FHooks;
    const IClock& FClock;
    THttpAbort FAbort;

    mutable std::mutex FLock;
    TOutboxQueues FQueues;
    std::size_t FDropsUnreported = 0;
    TTimePoint FLastDropReport{};
    bool FStopping = false;
    TTimePoint FDrainUntil{};
    std::size_t FInFlight = 0; // attempts under way
    bool FWaiting = false;     // the thread waits, until FWaitingUntil
    TTimePoint FWaitingUntil{};
    bool FWoken = false; // since it began to wait
    std::size_t FWakes = 0;
    std::size_t FAttemptsMade = 0;
    std::size_t FCutAtStop = 0;
    TDeliveryFigures FFigures; // the counters and the health; Waiting and Retrying are counted when asked

    std::mutex FHealthLock; // held while reporting, so health reports keep the order of changes
    bool FFailing = false;

    // Only the outbox's thread touches these.
    std::map<TOutboxTransport::TId, TPick> FUnderWay;
    TOutboxTransport::TId FNextAttempt = 1;
    std::vector<IJournal::TId> FSettleDue;
    std::vector<IJournal::TId> FUnbeginDue;

    TOutboxTransport FTransport;
    std::thread FThread; // last: it uses everything above
};
