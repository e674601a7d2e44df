#pragma once

#include "core/Clock.h"

#include <QString>

#include <chrono>

// What one attempt to hand a message to its service came to.
struct TDeliveryAttempt {
    enum class TKind {
        Sent,       // the service took the message
        Refused,    // the service refused it for good (unknown chat, bad number ...)
        Unreached,  // it never reached the service, or the service turned it away for now (5xx)
        RetryAfter, // the service asked for a pause (429)
        Uncertain,  // the request went out but no answer came: the service may have acted on it
        Aborted,    // the stop ended the attempt
    };

    TKind Kind = TKind::Unreached;
    QString Reason;                    // what the service or the network said; empty when Sent
    std::chrono::milliseconds Wait{0}; // RetryAfter: the pause asked for

    static TDeliveryAttempt Sent() { return {TKind::Sent, QString(), {}}; }
    static TDeliveryAttempt Of(TKind kind, const QString& reason) { return {kind, reason, {}}; }
    // Whether the attempt says the service works (answers and takes or refuses messages).
    bool ServiceWorks() const
    {
        return Kind == TKind::Sent || Kind == TKind::Refused || Kind == TKind::RetryAfter;
    }
};

// What becomes of a message after an attempt.
struct TDeliveryStep {
    enum class TKind {
        Delivered, // done; reported as sent
        GiveUp,    // done; reported as not delivered
        Retry,     // tried again, not before At
        Keep,      // left as it is (the stop ended the attempt)
    };
    TKind Kind = TKind::Keep;
    IClock::TTimePoint At{};
};

// When a message is tried again and when it is given up. A message that did not reach the
// service, or that the service turned away for now, is tried again after a pause that doubles
// with every failure of its recipient's queue (FirstBackoff, twice that, ... at most MaxBackoff),
// or after the pause a 429 asked for, until it is older than MaxAge; then it is left to be given up
// with the messages of its recipient that expire with it (Retry at its maximum age, which has
// passed). A refusal is final at once.
// An attempt that got no answer after the request went out is not repeated: the service may
// have delivered it, and a second copy of an alarm is no better than a report that says so.
struct TDeliveryRules {
    using TTimePoint = IClock::TTimePoint;

    std::chrono::milliseconds MaxAge{std::chrono::minutes(10)};
    std::chrono::milliseconds FirstBackoff{1000};
    std::chrono::milliseconds MaxBackoff{60000};

    // The pause after the `failures`-th failure in a row (1 for the first).
    std::chrono::milliseconds Backoff(int failures) const;
    // `accepted`: when the message was handed to the outbox; `failures`: failures in a row of
    // its recipient's queue, this attempt included when it failed.
    TDeliveryStep Decide(const TDeliveryAttempt& attempt, TTimePoint accepted, TTimePoint now,
                         int failures) const;
    bool Expired(TTimePoint accepted, TTimePoint now) const { return now - accepted >= MaxAge; }
};
