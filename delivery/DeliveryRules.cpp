#include "delivery/DeliveryRules.h"

#include <algorithm>

std::chrono::milliseconds TDeliveryRules::Backoff(int failures) const
{
    std::chrono::milliseconds pause = FirstBackoff;
    for (int i = 1; i < failures && pause < MaxBackoff; ++i)
        pause *= 2;
    return std::min(pause, MaxBackoff);
}

TDeliveryStep TDeliveryRules::Decide(const TDeliveryAttempt& attempt, TTimePoint accepted, TTimePoint now,
                                     int failures) const
{
    using TKind = TDeliveryAttempt::TKind;
    switch (attempt.Kind) {
    case TKind::Sent: return {TDeliveryStep::TKind::Delivered, {}};
    case TKind::Refused:
    case TKind::Uncertain: return {TDeliveryStep::TKind::GiveUp, {}};
    case TKind::Aborted: return {TDeliveryStep::TKind::Keep, {}};
    case TKind::Unreached:
    case TKind::RetryAfter: break;
    }
    // Past its maximum age the message is left to its queue, which gives it up together with
    // those of its recipient that pass their age with it: in an outage an attempt is often under
    // way when the oldest of a burst passes its age, and giving that one up here would split the
    // burst's report in two.
    if (Expired(accepted, now))
        return {TDeliveryStep::TKind::Retry, accepted + MaxAge};
    const std::chrono::milliseconds pause = attempt.Kind == TKind::RetryAfter
                                                ? std::max(attempt.Wait, std::chrono::milliseconds(1))
                                                : Backoff(failures);
    // A pause that reaches past the maximum age ends at it, and the message is given up then.
    return {TDeliveryStep::TKind::Retry, std::min(now + pause, accepted + MaxAge)};
}
