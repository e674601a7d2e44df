#include "delivery/OutboxQueues.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

TOutboxQueues::TOutboxQueues(TOptions options)
    : FOptions(std::move(options))
    , FOverall(FOptions.Overall, FOptions.PaceMargin)
{
}

TOutboxQueues::TTimePoint TOutboxQueues::Add(const QString& key, const QString& text, const QString& note,
                                             TTimePoint accepted, IJournal::TId journalId, TTimePoint now)
{
    auto found = FQueues.find(key);
    if (found == FQueues.end()) {
        TQueue fresh;
        fresh.Pacer =
            TRateWindow(FOptions.KeyLimit ? FOptions.KeyLimit(key) : TRateLimit{}, FOptions.PaceMargin);
        found = FQueues.emplace(key, std::move(fresh)).first;
    }
    TQueue& queue = found->second;
    queue.Messages.push_back(TOutboxMessage{key, text, note, accepted, FNextSeq++, journalId});
    ++FTotal;
    return QueueDue(queue, now);
}

TOutboxQueues::TTimePoint TOutboxQueues::NextDue(TTimePoint now) const
{
    TTimePoint due = TTimePoint::max();
    for (const auto& [key, queue] : FQueues)
        due = std::min(due, QueueDue(queue, now));
    return due;
}

// As PickReady sees it: a recipient is tried, or its expired messages given up, once both it and
// the overall pacer let it.
TOutboxQueues::TTimePoint TOutboxQueues::QueueDue(const TQueue& queue, TTimePoint now) const
{
    if (queue.InFlight || queue.Messages.empty())
        return TTimePoint::max();
    return std::max(FOverall.NextFree(now), std::min(GiveUpAtOf(queue), ReadyOf(queue, now)));
}

bool TOutboxQueues::DropOldest(IJournal::TId& journalId)
{
    // The oldest message that is not being sent right now.
    TQueue* oldestQueue = nullptr;
    std::size_t oldestIndex = 0;
    std::uint64_t oldestSeq = std::numeric_limits<std::uint64_t>::max();
    for (auto& [key, queue] : FQueues) {
        const std::size_t index = queue.InFlight ? queue.Taken : 0;
        if (queue.Messages.size() > index && queue.Messages[index].Seq < oldestSeq) {
            oldestSeq = queue.Messages[index].Seq;
            oldestQueue = &queue;
            oldestIndex = index;
        }
    }
    if (!oldestQueue)
        return false;
    const auto oldest = oldestQueue->Messages.begin() + std::ptrdiff_t(oldestIndex);
    journalId = oldest->JournalId;
    oldestQueue->Messages.erase(oldest);
    --FTotal;
    return true;
}

bool TOutboxQueues::TryQueue(const QString& key, TQueue& queue, TTimePoint now, TOutboxPick& pick,
                             TTimePoint& wakeAt)
{
    if (queue.InFlight || queue.Messages.empty())
        return false;
    const TTimePoint giveUpAt = GiveUpAtOf(queue);
    const TTimePoint ready = ReadyOf(queue, now);
    if (giveUpAt > now && ready > now) {
        wakeAt = std::min({wakeAt, giveUpAt, ready});
        return false;
    }
    const bool send = ready <= now;
    Take(key, queue, now, send, pick);
    if (!pick.Messages.empty()) {
        queue.Pacer.Record(now);
        FOverall.Record(now);
    }
    queue.InFlight = true;
    FCursor = key;
    return true;
}

void TOutboxQueues::Take(const QString& key, TQueue& queue, TTimePoint now, bool send, TOutboxPick& pick)
{
    pick = TOutboxPick{};
    pick.Key = key;
    pick.LastFailure = queue.LastFailure;
    pick.Failures = queue.Failures;
    pick.PacedAt = now;
    qsizetype joinedLength = 0;
    std::size_t taken = 0;
    for (const TOutboxMessage& message : queue.Messages) {
        if (!queue.LastTryOwed && PastMaxAge(message, now)) {
            pick.Expired.push_back(message);
        } else {
            if (!send || !Fits(pick.Messages, joinedLength, message))
                break;
            joinedLength += (pick.Messages.empty() ? 0 : FOptions.JoinSeparator.size()) + message.Text.size();
            pick.Messages.push_back(message);
        }
        ++taken;
    }
    queue.Taken = taken;
}

bool TOutboxQueues::Fits(const std::vector<TOutboxMessage>& joined, qsizetype joinedLength,
                         const TOutboxMessage& next) const
{
    if (joined.empty())
        return true;
    return FOptions.JoinLimit > 0 &&
           joinedLength + FOptions.JoinSeparator.size() + next.Text.size() <= FOptions.JoinLimit;
}

bool TOutboxQueues::PastMaxAge(const TOutboxMessage& message, TTimePoint now) const
{
    return FOptions.Rules.Expired(message.Accepted, now);
}

TOutboxQueues::TTimePoint TOutboxQueues::GiveUpAtOf(const TQueue& queue) const
{
    if (queue.LastTryOwed)
        return TTimePoint::max();
    const TTimePoint first = queue.Messages.front().Accepted + FOptions.Rules.MaxAge;
    const bool moreFollow = queue.Messages.size() > 1 && queue.Messages[1].Accepted + FOptions.Rules.MaxAge <
                                                             first + FOptions.ExpiryGather;
    return moreFollow ? first + FOptions.ExpiryGather : first;
}

TOutboxQueues::TTimePoint TOutboxQueues::ReadyOf(const TQueue& queue, TTimePoint now) const
{
    const TTimePoint paced = std::max(queue.NotBefore, queue.Pacer.NextFree(now));
    // A failing recipient is not tried for each message that expires (its retry pause ends at
    // the first one's maximum age): it waits for the give-up of all that expire together.
    if (queue.Failures > 0 && !queue.LastTryOwed && PastMaxAge(queue.Messages.front(), now))
        return std::max(paced, GiveUpAtOf(queue));
    return paced;
}

TOutboxQueues::TTimePoint TOutboxQueues::EarliestQueueReady(TTimePoint now) const
{
    TTimePoint earliest = TTimePoint::max();
    for (const auto& [key, queue] : FQueues)
        if (!queue.InFlight && !queue.Messages.empty())
            earliest = std::min({earliest, GiveUpAtOf(queue), ReadyOf(queue, now)});
    return earliest;
}

bool TOutboxQueues::PickReady(TTimePoint now, TOutboxPick& pick, TTimePoint& wakeAt)
{
    wakeAt = TTimePoint::max();
    const TTimePoint overallFree = FOverall.NextFree(now);
    if (overallFree > now) {
        // Wake when the overall pacer lets a send out and a recipient is ready for it, not merely
        // when the pacer frees up: a stop whose only waiting recipient is held past its limit
        // leaves at once instead of waiting out the pacer first.
        wakeAt = std::min(wakeAt, std::max(overallFree, EarliestQueueReady(now)));
        return false;
    }
    // In turn, starting after the recipient served last, so that a busy recipient does not keep
    // the others waiting.
    const auto start = FQueues.upper_bound(FCursor);
    for (auto it = start; it != FQueues.end(); ++it)
        if (TryQueue(it->first, it->second, now, pick, wakeAt))
            return true;
    for (auto it = FQueues.begin(); it != start; ++it)
        if (TryQueue(it->first, it->second, now, pick, wakeAt))
            return true;
    return false;
}

TOutboxMessage TOutboxQueues::Joined(const std::vector<TOutboxMessage>& messages) const
{
    TOutboxMessage joined = messages.front();
    for (auto it = std::next(messages.begin()); it != messages.end(); ++it) {
        joined.Text += FOptions.JoinSeparator + it->Text;
        joined.Accepted = std::min(joined.Accepted, it->Accepted);
    }
    return joined;
}

void TOutboxQueues::Settle(const TOutboxPick& pick, const TDeliveryAttempt& attempt,
                           const TDeliveryStep& step, TTimePoint now)
{
    const bool sent = !pick.Messages.empty();
    if (sent) {
        if (attempt.Kind == TDeliveryAttempt::TKind::Unreached)
            FOverall.Cancel(pick.PacedAt);
        else
            FOverall.Settle(pick.PacedAt, now);
    }
    const auto found = FQueues.find(pick.Key);
    if (found == FQueues.end())
        return;
    TQueue& queue = found->second;
    queue.InFlight = false;
    if (sent) {
        queue.LastTryOwed = false;
        // A send the service never took does not count against its limits: an outage must not
        // use up a group chat's allowance for the next minute. Any other counts from its end.
        if (attempt.Kind == TDeliveryAttempt::TKind::Unreached) {
            queue.Pacer.Cancel(pick.PacedAt);
        } else {
            queue.Pacer.Settle(pick.PacedAt, now);
        }
    }
    const bool settled =
        step.Kind == TDeliveryStep::TKind::Delivered || step.Kind == TDeliveryStep::TKind::GiveUp;
    RemoveTaken(queue, pick, settled);
    switch (step.Kind) {
    case TDeliveryStep::TKind::Delivered:
    case TDeliveryStep::TKind::GiveUp:
        if (attempt.ServiceWorks()) {
            queue.Failures = 0;
            queue.LastFailure.clear();
            queue.Unreachable = false;
        }
        break;
    case TDeliveryStep::TKind::Retry:
        ++queue.Failures;
        queue.LastFailure = attempt.Reason;
        queue.NotBefore = step.At;
        queue.Unreachable = !attempt.ServiceWorks();
        FSomeUnreachable = FSomeUnreachable || queue.Unreachable;
        if (attempt.Kind == TDeliveryAttempt::TKind::RetryAfter)
            FOverall.HoldUntil(now + std::min(attempt.Wait, FOptions.OverallHoldCap));
        break;
    case TDeliveryStep::TKind::Keep: break;
    }
    if (sent && attempt.ServiceWorks())
        OweLastTries(now, false);
    // A recipient with nothing left and nothing to remember is forgotten.
    if (queue.Messages.empty() && queue.Failures == 0 && queue.Pacer.Idle(now))
        FQueues.erase(found);
}

void TOutboxQueues::RemoveTaken(TQueue& queue, const TOutboxPick& pick, bool sendSettled)
{
    // The pick holds the first messages of the queue (a drop never takes one of them): the
    // expired ones go in any case, the sent ones once their send is settled.
    const std::size_t taken = std::min(queue.Taken, queue.Messages.size());
    queue.Taken = 0;
    auto expired = pick.Expired.begin();
    auto sentOnes = pick.Messages.begin();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < taken; ++i) {
        TOutboxMessage& message = queue.Messages[i];
        bool remove = false;
        if (expired != pick.Expired.end() && expired->Seq == message.Seq) {
            remove = true;
            ++expired;
        } else if (sentOnes != pick.Messages.end() && sentOnes->Seq == message.Seq) {
            remove = sendSettled;
            ++sentOnes;
        }
        if (remove)
            continue;
        if (kept != i)
            queue.Messages[kept] = std::move(message);
        ++kept;
    }
    const std::size_t removed = taken - kept;
    queue.Messages.erase(queue.Messages.begin() + std::ptrdiff_t(kept),
                         queue.Messages.begin() + std::ptrdiff_t(taken));
    FTotal -= removed;
}

void TOutboxQueues::OweLastTries(TTimePoint now, bool tryNow)
{
    if (!FSomeUnreachable)
        return;
    FSomeUnreachable = false;
    for (auto& [key, queue] : FQueues) {
        if (!queue.Unreachable)
            continue;
        if (queue.InFlight) {
            FSomeUnreachable = true; // its attempt under way decides; looked at again next time
            continue;
        }
        queue.Unreachable = false;
        if (tryNow)
            queue.NotBefore = std::min(queue.NotBefore, now);
        queue.LastTryOwed = !queue.Messages.empty();
    }
}

std::size_t TOutboxQueues::Retrying() const
{
    return std::size_t(std::count_if(FQueues.begin(), FQueues.end(), [](const auto& entry) {
        return entry.second.Failures > 0 && !entry.second.Messages.empty();
    }));
}
