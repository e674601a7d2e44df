#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"
#include "delivery/DeliveryRules.h"
#include "delivery/OutboxMessage.h"
#include "delivery/RateWindow.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

// What the outbox does next for one recipient: the first `Expired.size() + Messages.size()`
// messages of its queue, in their order, the expired ones given up first.
struct TOutboxPick {
    QString Key;
    std::vector<TOutboxMessage> Expired;  // past their maximum age: given up without a try
    std::vector<TOutboxMessage> Messages; // going out together as one send; may be empty
    QString LastFailure;                  // the recipient's, for the expired ones' report
    int Failures = 0;
    IClock::TTimePoint PacedAt{}; // when the pacers counted the send
};

// The recipients' queues of an outbox and what is due when: each recipient's messages in order
// with its pacer, retry pause and failures, the overall pacer, and the recipients served in turn.
// A pick takes what is due for one recipient; its settlement puts back or removes what the attempt
// came to. No lock of its own: the outbox holds its lock around every call.
class TOutboxQueues {
public:
    using TTimePoint = IClock::TTimePoint;

    // The parts of TOutbox::TOptions that decide what is due; see there.
    struct TOptions {
        TDeliveryRules Rules;
        TRateLimit Overall;
        std::function<TRateLimit(const QString& key)> KeyLimit;
        std::chrono::milliseconds PaceMargin{0};
        std::chrono::milliseconds OverallHoldCap{1000};
        qsizetype JoinLimit = 0;
        QString JoinSeparator;
        std::chrono::milliseconds ExpiryGather{1000};
    };

    explicit TOutboxQueues(TOptions options);

    // Puts a message behind those of its recipient; returns when its recipient is due.
    TTimePoint Add(const QString& key, const QString& text, const QString& note, TTimePoint accepted,
                   IJournal::TId journalId, TTimePoint now);
    // Drops the oldest message not under way; false when every message waiting is under way.
    bool DropOldest(IJournal::TId& journalId);
    // A recipient due at `now`, or when the next one may become due (`wakeAt`).
    bool PickReady(TTimePoint now, TOutboxPick& pick, TTimePoint& wakeAt);
    // What an attempt of a pick came to (a pick without a send: its give-ups).
    void Settle(const TOutboxPick& pick, const TDeliveryAttempt& attempt, const TDeliveryStep& step,
                TTimePoint now);
    // The service answers again. Recipients held back because it could not be reached get one more
    // try before their messages are given up: at the end of their retry pause (which ends at the
    // maximum age at the latest), or with `tryNow` at once. A recipient that keeps failing on its
    // own is not tried more often for others' successes.
    void OweLastTries(TTimePoint now, bool tryNow);
    // The earliest moment a recipient is due; max: none.
    TTimePoint NextDue(TTimePoint now) const;
    // The one send that carries the messages of a pick.
    TOutboxMessage Joined(const std::vector<TOutboxMessage>& messages) const;

    // Messages waiting, those under way included.
    std::size_t Total() const { return FTotal; }
    // Recipients whose first message waits for another try after a failure.
    std::size_t Retrying() const;

private:
    struct TQueue {
        std::deque<TOutboxMessage> Messages;
        TRateWindow Pacer;
        bool InFlight = false;
        std::size_t Taken = 0;    // while in flight: the first messages, which the pick holds
        int Failures = 0;         // failures in a row
        QString LastFailure;      // empty once a message went through
        TTimePoint NotBefore{};   // retry pause
        bool Unreachable = false; // the last failure: the service could not be reached
        bool LastTryOwed = false; // the service came back: tried once before anything expires
    };

    bool TryQueue(const QString& key, TQueue& queue, TTimePoint now, TOutboxPick& pick, TTimePoint& wakeAt);
    // Takes the messages of `queue` that a pick at `now` settles: those past their maximum age
    // at the front, and with `send` the next ones that go out together.
    void Take(const QString& key, TQueue& queue, TTimePoint now, bool send, TOutboxPick& pick);
    bool Fits(const std::vector<TOutboxMessage>& joined, qsizetype joinedLength,
              const TOutboxMessage& next) const;
    bool PastMaxAge(const TOutboxMessage& message, TTimePoint now) const;
    // When a recipient's expired messages are given up: at the first one's maximum age, or,
    // when more follow within ExpiryGather, that long later, so that they go together.
    TTimePoint GiveUpAtOf(const TQueue& queue) const;
    // When a recipient may be tried: its own pacer and retry pause; a failing recipient whose
    // first messages have expired waits for their give-up instead of a try for each of them.
    TTimePoint ReadyOf(const TQueue& queue, TTimePoint now) const;
    // As PickReady sees it: a recipient is tried, or its expired messages given up, once both it
    // and the overall pacer let it.
    TTimePoint QueueDue(const TQueue& queue, TTimePoint now) const;
    // The earliest time at which some recipient could be tried, the overall pacer aside.
    TTimePoint EarliestQueueReady(TTimePoint now) const;
    // Takes the messages of a pick out of its queue (the expired ones always, the sent ones when
    // `sendSettled`).
    void RemoveTaken(TQueue& queue, const TOutboxPick& pick, bool sendSettled);

    const TOptions FOptions;
    std::map<QString, TQueue> FQueues;
    QString FCursor; // the last recipient served; the next pick starts after it
    TRateWindow FOverall;
    std::size_t FTotal = 0;
    std::uint64_t FNextSeq = 0;
    bool FSomeUnreachable = false; // some recipient waits because the service could not be reached
};
