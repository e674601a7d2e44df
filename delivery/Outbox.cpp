#include "delivery/Outbox.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

QString TOutboxGiveUp::ExpiredText() const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Age).count();
    return QStringLiteral(": не доставлено за %1 с, больше не отправляется").arg(seconds);
}

QString TOutboxGiveUp::ExpiredTogetherText(std::size_t count) const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Age).count();
    return QStringLiteral(": не доставлено сообщений: %1 (старшему %2 с), больше не отправляются")
        .arg(count)
        .arg(seconds);
}

namespace {

// The reason of a message given up at its maximum age while its service took every message: the
// queue before it was longer than the service's pace allowed.
const QString kQueueTooSlow = QStringLiteral("Очередь не успела отправить");

} // namespace

TOutboxRequest TOutboxRequest::Of(THttpRequest request, THttpTimeouts timeouts,
                                  std::function<TDeliveryAttempt(const THttpResponse&)> answer)
{
    TOutboxRequest made;
    made.Http = std::move(request);
    made.Timeouts = timeouts;
    made.Answer = std::move(answer);
    return made;
}

TOutboxRequest TOutboxRequest::Settled(TDeliveryAttempt attempt)
{
    TOutboxRequest made;
    made.Instead = std::move(attempt);
    return made;
}

TOutbox::TOutbox(TOptions options, THooks hooks, const IClock& clock)
    : FOptions(std::move(options))
    , FHooks(std::move(hooks))
    , FClock(clock)
    , FOverall(FOptions.Overall, FOptions.PaceMargin)
    , FTransport(std::max<std::size_t>(FOptions.MaxInFlight, 1), FOptions.ThreadName + "-send", FAbort)
{
    FThread = std::thread([this] {
        TThreadEnd threadEnd;
        SetCurrentThreadName(FOptions.ThreadName.c_str());
        Run();
    });
}

TOutbox::~TOutbox() { Stop(FClock.Now()); }

bool TOutbox::Post(const QString& key, const QString& text, const QString& note,
                   std::optional<TTimePoint> since, IJournal::TId event)
{
    const TTimePoint now = FClock.Now();
    return Accept({key, text, note, std::min(since.value_or(now), now), 0, event});
}

bool TOutbox::Replay(const IJournal::TMessage& message)
{
    const TTimePoint now = FClock.Now();
    const auto age = std::chrono::milliseconds(std::max<qint64>(message.Since.msecsTo(FClock.WallNow()), 0));
    return Accept({message.Key, message.Text, message.Note, now - age, message.Id, message.Event});
}

bool TOutbox::Accept(TAccepted message)
{
    std::size_t dropsToReport = 0;
    IJournal::TId dropped = 0;
    {
        std::lock_guard lock(FLock);
        if (FStopping)
            return false;
        if (FTotal >= std::max<std::size_t>(FOptions.Capacity, 1))
            dropped = DropOldest();
        const TTimePoint now = FClock.Now();
        auto found = FQueues.find(message.Key);
        if (found == FQueues.end()) {
            TQueue fresh;
            fresh.Pacer = TRateWindow(FOptions.KeyLimit ? FOptions.KeyLimit(message.Key) : TRateLimit{},
                                      FOptions.PaceMargin);
            found = FQueues.emplace(message.Key, std::move(fresh)).first;
        }
        // Journalled under the lock, so that the journal keeps each recipient's order.
        if (message.JournalId == 0)
            message.JournalId = JournalMessage(message);
        TQueue& queue = found->second;
        queue.Messages.push_back(TOutboxMessage{message.Key, message.Text, message.Note, message.Accepted,
                                                FNextSeq++, message.JournalId});
        ++FTotal;
        dropsToReport = TakeDueDrops(now, false);
        WakeFor(std::min(QueueDue(queue, now), DropsDue()));
    }
    if (dropped != 0)
        JournalSettle({dropped});
    if (dropsToReport > 0 && FHooks.Dropped)
        FHooks.Dropped(dropsToReport);
    ReportFiguresChanged();
    return true;
}

IJournal::TId TOutbox::JournalMessage(const TAccepted& message) const
{
    if (!FOptions.Journal)
        return 0;
    IJournal::TMessage entry;
    entry.Channel = FOptions.JournalChannel;
    entry.Key = message.Key;
    entry.Text = message.Text;
    entry.Note = message.Note;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(FClock.Now() - message.Accepted);
    entry.Since = FClock.WallNow().addMSecs(-age.count());
    entry.Event = message.Event;
    return FOptions.Journal->AddMessage(entry);
}

std::vector<IJournal::TId> TOutbox::JournalIdsOf(const std::vector<TOutboxMessage>& messages)
{
    std::vector<IJournal::TId> ids;
    ids.reserve(messages.size());
    for (const TOutboxMessage& message : messages)
        if (message.JournalId != 0)
            ids.push_back(message.JournalId);
    return ids;
}

void TOutbox::JournalBegin(const std::vector<TOutboxMessage>& messages) const
{
    if (!FOptions.Journal)
        return;
    if (const std::vector<IJournal::TId> ids = JournalIdsOf(messages); !ids.empty())
        FOptions.Journal->Begin(ids);
}

void TOutbox::JournalAfterAttempt(const std::vector<TOutboxMessage>& messages,
                                  const TDeliveryStep& step) const
{
    if (!FOptions.Journal)
        return;
    const std::vector<IJournal::TId> ids = JournalIdsOf(messages);
    if (ids.empty())
        return;
    switch (step.Kind) {
    case TDeliveryStep::TKind::Delivered:
    case TDeliveryStep::TKind::GiveUp: FOptions.Journal->Settle(ids); break;
    case TDeliveryStep::TKind::Retry: FOptions.Journal->Unbegin(ids); break;
    case TDeliveryStep::TKind::Keep: break;
    }
}

void TOutbox::JournalSettle(std::vector<IJournal::TId> messages) const
{
    if (FOptions.Journal && !messages.empty())
        FOptions.Journal->Settle(messages);
}

std::size_t TOutbox::Pending() const
{
    std::lock_guard lock(FLock);
    return FTotal;
}

std::size_t TOutbox::CutAtStop() const
{
    std::lock_guard lock(FLock);
    return FCutAtStop;
}

std::size_t TOutbox::AttemptsMade() const
{
    std::lock_guard lock(FLock);
    return FAttemptsMade;
}

TDeliveryFigures TOutbox::Figures() const
{
    std::lock_guard lock(FLock);
    TDeliveryFigures figures = FFigures;
    figures.Waiting = FTotal;
    figures.Retrying = RetryingQueues();
    return figures;
}

std::size_t TOutbox::RetryingQueues() const
{
    return std::size_t(std::count_if(FQueues.begin(), FQueues.end(), [](const auto& entry) {
        return entry.second.Failures > 0 && !entry.second.Messages.empty();
    }));
}

void TOutbox::ServiceAnswered()
{
    {
        std::lock_guard health(FHealthLock);
        if (!FFailing)
            return;
        {
            std::lock_guard lock(FLock);
            if (RetryingQueues() > 0)
                return;
            FFigures.Failing = false;
            FFigures.FailingSince = QDateTime();
        }
        FFailing = false;
        if (FHooks.Health)
            FHooks.Health(false, TDeliveryAttempt::Sent());
    }
    ReportFiguresChanged();
}

void TOutbox::ReportFiguresChanged() const
{
    if (FHooks.FiguresChanged)
        FHooks.FiguresChanged();
}

std::size_t TOutbox::Wakes() const
{
    std::lock_guard lock(FLock);
    return FWakes;
}

IClock::TTimePoint TOutbox::DropsDue() const
{
    return FDropsUnreported > 0 ? FLastDropReport + FOptions.DropReportInterval : TTimePoint::max();
}

// As PickReady sees it: a recipient is tried, or its expired messages given up, once both it and
// the overall pacer let it.
IClock::TTimePoint TOutbox::QueueDue(const TQueue& queue, TTimePoint now) const
{
    if (queue.InFlight || queue.Messages.empty())
        return TTimePoint::max();
    return std::max(FOverall.NextFree(now), std::min(GiveUpAtOf(queue), ReadyOf(queue, now)));
}

IJournal::TId TOutbox::DropOldest()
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
    ++FDropsUnreported;
    if (!oldestQueue)
        return 0; // everything waiting is under way; the caller's message replaces nothing
    const auto oldest = oldestQueue->Messages.begin() + std::ptrdiff_t(oldestIndex);
    const IJournal::TId journalId = oldest->JournalId;
    oldestQueue->Messages.erase(oldest);
    --FTotal;
    ++FFigures.GivenUp;
    return journalId;
}

std::size_t TOutbox::TakeDueDrops(TTimePoint now, bool force)
{
    if (FDropsUnreported == 0)
        return 0;
    if (!force && now < FLastDropReport + FOptions.DropReportInterval)
        return 0;
    FLastDropReport = now;
    return std::exchange(FDropsUnreported, 0);
}

bool TOutbox::TryQueue(const QString& key, TQueue& queue, TTimePoint now, TPick& pick, TTimePoint& wakeAt)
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

void TOutbox::Take(const QString& key, TQueue& queue, TTimePoint now, bool send, TPick& pick)
{
    pick = TPick{};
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

bool TOutbox::Fits(const std::vector<TOutboxMessage>& joined, qsizetype joinedLength,
                   const TOutboxMessage& next) const
{
    if (joined.empty())
        return true;
    return FOptions.JoinLimit > 0 &&
           joinedLength + FOptions.JoinSeparator.size() + next.Text.size() <= FOptions.JoinLimit;
}

bool TOutbox::PastMaxAge(const TOutboxMessage& message, TTimePoint now) const
{
    return FOptions.Rules.Expired(message.Accepted, now);
}

IClock::TTimePoint TOutbox::GiveUpAtOf(const TQueue& queue) const
{
    if (queue.LastTryOwed)
        return TTimePoint::max();
    const TTimePoint first = queue.Messages.front().Accepted + FOptions.Rules.MaxAge;
    const bool moreFollow = queue.Messages.size() > 1 && queue.Messages[1].Accepted + FOptions.Rules.MaxAge <
                                                             first + FOptions.ExpiryGather;
    return moreFollow ? first + FOptions.ExpiryGather : first;
}

IClock::TTimePoint TOutbox::ReadyOf(const TQueue& queue, TTimePoint now) const
{
    const TTimePoint paced = std::max(queue.NotBefore, queue.Pacer.NextFree(now));
    // A failing recipient is not tried for each message that expires (its retry pause ends at
    // the first one's maximum age): it waits for the give-up of all that expire together.
    if (queue.Failures > 0 && !queue.LastTryOwed && PastMaxAge(queue.Messages.front(), now))
        return std::max(paced, GiveUpAtOf(queue));
    return paced;
}

IClock::TTimePoint TOutbox::EarliestQueueReady(TTimePoint now) const
{
    TTimePoint earliest = TTimePoint::max();
    for (const auto& [key, queue] : FQueues)
        if (!queue.InFlight && !queue.Messages.empty())
            earliest = std::min({earliest, GiveUpAtOf(queue), ReadyOf(queue, now)});
    return earliest;
}

bool TOutbox::PickReady(TTimePoint now, TPick& pick, TTimePoint& wakeAt)
{
    wakeAt = TTimePoint::max();
    if (FDropsUnreported > 0)
        wakeAt = FLastDropReport + FOptions.DropReportInterval;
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

void TOutbox::Run()
{
    std::vector<TOutboxTransport::TEnded> ended;
    for (;;) {
        for (const TOutboxTransport::TEnded& attempt : ended)
            Finish(attempt);
        ended.clear();
        std::unique_lock lock(FLock);
        const TTimePoint now = FClock.Now();
        if (const std::size_t drops = TakeDueDrops(now, false); drops > 0 && FHooks.Dropped) {
            lock.unlock();
            FHooks.Dropped(drops);
            continue;
        }
        const bool drained = FStopping && (FTotal == 0 || now >= FDrainUntil);
        if (drained && FInFlight == 0)
            break;
        if (drained && !FAbort.Aborted()) {
            // The stop's limit: what is under way is cut off; what it comes to ends the loop.
            FAbort.Abort();
            lock.unlock();
            ended = FTransport.Collect();
            continue;
        }
        TTimePoint wakeAt = TTimePoint::max();
        std::vector<TPick> picks;
        if (!drained)
            picks = PicksDue(now, wakeAt);
        if (!picks.empty()) {
            lock.unlock();
            Launch(std::move(picks));
            ended = FTransport.Collect();
            continue;
        }
        if (FStopping && !drained) {
            // Nothing to try before the stop's limit: once what is under way has ended, leave.
            if (FInFlight == 0 && wakeAt >= FDrainUntil)
                break;
            wakeAt = std::min(wakeAt, FDrainUntil);
        }
        FWaiting = true;
        FWaitingUntil = wakeAt;
        FWoken = false;
        lock.unlock();
        WaitForWork(wakeAt, ended);
        lock.lock();
        FWaiting = false;
    }
}

std::vector<TOutbox::TPick> TOutbox::PicksDue(TTimePoint now, TTimePoint& wakeAt)
{
    std::vector<TPick> picks;
    wakeAt = DropsDue();
    while (FInFlight < std::max<std::size_t>(FOptions.MaxInFlight, 1)) {
        TPick pick;
        TTimePoint next;
        if (!PickReady(now, pick, next)) {
            wakeAt = std::min(wakeAt, next);
            break;
        }
        ++FInFlight;
        picks.push_back(std::move(pick));
    }
    return picks;
}

void TOutbox::Launch(std::vector<TPick> picks)
{
    const TTimePoint now = FClock.Now();
    std::vector<TOutboxMessage> sending;
    for (const TPick& pick : picks) {
        // The expired ones first: their report comes before the recipient's next message is tried.
        if (!pick.Expired.empty()) {
            ReportExpired(pick.Expired, pick.LastFailure, now);
            JournalSettle(JournalIdsOf(pick.Expired));
        }
        sending.insert(sending.end(), pick.Messages.begin(), pick.Messages.end());
    }
    // One wait for the journal's commit for all the sends of the turn.
    JournalBegin(sending);
    for (TPick& pick : picks) {
        if (pick.Messages.empty())
            Conclude(pick, TDeliveryAttempt(), TDeliveryStep(), now);
        else
            StartAttempt(std::move(pick));
    }
}

void TOutbox::StartAttempt(TPick pick)
{
    const TOutboxTransport::TId id = FNextAttempt++;
    const TOutboxMessage joined = Joined(pick.Messages);
    FUnderWay.emplace(id, std::move(pick));
    if (FHooks.Request) {
        TOutboxRequest request = FHooks.Request(joined);
        if (request.Http && request.Answer)
            FTransport.StartRequest(id, *request.Http, request.Timeouts, std::move(request.Answer));
        else
            FTransport.EndNow(id, request.Instead);
    } else if (FHooks.Send) {
        FTransport.StartSend(id, [this, joined] { return FHooks.Send(joined, FAbort); });
    } else {
        FTransport.EndNow(
            id, TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, QStringLiteral("no sender")));
    }
}

void TOutbox::Finish(const TOutboxTransport::TEnded& ended)
{
    const auto found = FUnderWay.find(ended.Id);
    if (found == FUnderWay.end())
        return;
    const TPick pick = std::move(found->second);
    FUnderWay.erase(found);
    const TDeliveryAttempt& attempt = ended.Attempt;
    const TTimePoint now = FClock.Now();
    TTimePoint accepted = pick.Messages.front().Accepted;
    for (const TOutboxMessage& message : pick.Messages)
        accepted = std::min(accepted, message.Accepted);
    const bool failed = !attempt.ServiceWorks() && attempt.Kind != TDeliveryAttempt::TKind::Aborted;
    const TDeliveryStep step =
        FOptions.Rules.Decide(attempt, accepted, now, pick.Failures + (failed ? 1 : 0));
    if (attempt.Kind != TDeliveryAttempt::TKind::Sent && attempt.Kind != TDeliveryAttempt::TKind::Aborted)
        NoteFailure(attempt);
    if (attempt.Kind != TDeliveryAttempt::TKind::Aborted)
        ReportHealth(attempt);
    if (step.Kind == TDeliveryStep::TKind::Delivered && FHooks.Delivered)
        for (const TOutboxMessage& message : pick.Messages)
            FHooks.Delivered(message);
    if (step.Kind == TDeliveryStep::TKind::GiveUp)
        ReportGivenUp(pick.Messages, attempt, now);
    JournalAfterAttempt(pick.Messages, step);
    Conclude(pick, attempt, step, now);
}

void TOutbox::Conclude(const TPick& pick, const TDeliveryAttempt& attempt, const TDeliveryStep& step,
                       TTimePoint now)
{
    {
        std::lock_guard lock(FLock);
        Settle(pick, attempt, step, now);
        --FInFlight;
        if (!pick.Messages.empty())
            ++FAttemptsMade;
        if (attempt.Kind == TDeliveryAttempt::TKind::Aborted)
            ++FCutAtStop;
        FFigures.GivenUp += pick.Expired.size();
        if (step.Kind == TDeliveryStep::TKind::Delivered)
            FFigures.Delivered += pick.Messages.size();
        if (step.Kind == TDeliveryStep::TKind::GiveUp)
            FFigures.GivenUp += pick.Messages.size();
    }
    ReportFiguresChanged();
}

void TOutbox::WaitForWork(TTimePoint wakeAt, std::vector<TOutboxTransport::TEnded>& ended)
{
    FClock.PollUntil(wakeAt, [&](std::chrono::milliseconds limit) {
        const bool woken = FTransport.Wait(limit);
        std::vector<TOutboxTransport::TEnded> more = FTransport.Collect();
        std::move(more.begin(), more.end(), std::back_inserter(ended));
        return woken || !ended.empty();
    });
}

void TOutbox::WakeFor(TTimePoint due)
{
    if (!FWaiting || FWoken || due >= FWaitingUntil)
        return;
    FWoken = true;
    ++FWakes;
    FTransport.Wake();
}

TOutboxMessage TOutbox::Joined(const std::vector<TOutboxMessage>& messages) const
{
    TOutboxMessage joined = messages.front();
    for (auto it = std::next(messages.begin()); it != messages.end(); ++it) {
        joined.Text += FOptions.JoinSeparator + it->Text;
        joined.Accepted = std::min(joined.Accepted, it->Accepted);
    }
    return joined;
}

void TOutbox::ReportExpired(const std::vector<TOutboxMessage>& messages, const QString& reason,
                            TTimePoint now) const
{
    TOutboxGiveUp giveUp;
    giveUp.Why = TOutboxGiveUp::TWhy::Expired;
    giveUp.Reason = reason.isEmpty() ? kQueueTooSlow : reason;
    TTimePoint oldest = messages.front().Accepted;
    for (const TOutboxMessage& message : messages)
        oldest = std::min(oldest, message.Accepted);
    giveUp.Age = std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest);
    if (messages.size() > 1 && FHooks.ExpiredTogether) {
        FHooks.ExpiredTogether(messages, giveUp);
        return;
    }
    if (!FHooks.GivenUp)
        return;
    for (const TOutboxMessage& message : messages) {
        giveUp.Age = std::chrono::duration_cast<std::chrono::milliseconds>(now - message.Accepted);
        FHooks.GivenUp(message, giveUp);
    }
}

// A send given up after its attempt: refused and unanswered ones each on their own, as the
// service's answer concerns each of them; those that reached their maximum age together.
void TOutbox::ReportGivenUp(const std::vector<TOutboxMessage>& messages, const TDeliveryAttempt& attempt,
                            TTimePoint now) const
{
    using TKind = TDeliveryAttempt::TKind;
    if (attempt.Kind != TKind::Refused && attempt.Kind != TKind::Uncertain) {
        ReportExpired(messages, attempt.Reason, now);
        return;
    }
    if (!FHooks.GivenUp)
        return;
    TOutboxGiveUp giveUp;
    giveUp.Reason = attempt.Reason;
    giveUp.Why =
        attempt.Kind == TKind::Refused ? TOutboxGiveUp::TWhy::Refused : TOutboxGiveUp::TWhy::Uncertain;
    for (const TOutboxMessage& message : messages) {
        giveUp.Age = std::chrono::duration_cast<std::chrono::milliseconds>(now - message.Accepted);
        FHooks.GivenUp(message, giveUp);
    }
}

void TOutbox::NoteFailure(const TDeliveryAttempt& attempt)
{
    std::lock_guard lock(FLock);
    FFigures.LastFailure = attempt.Reason;
    FFigures.LastFailureAt = FClock.WallNow();
}

void TOutbox::Settle(const TPick& pick, const TDeliveryAttempt& attempt, const TDeliveryStep& step,
                     TTimePoint now)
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

void TOutbox::RemoveTaken(TQueue& queue, const TPick& pick, bool sendSettled)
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

void TOutbox::OweLastTries(TTimePoint now, bool tryNow)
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

void TOutbox::ServiceBack(bool answered)
{
    if (answered)
        ReportHealth(TDeliveryAttempt::Sent());
    std::lock_guard lock(FLock);
    const TTimePoint now = FClock.Now();
    OweLastTries(now, true);
    TTimePoint due = TTimePoint::max();
    for (const auto& [key, queue] : FQueues)
        due = std::min(due, QueueDue(queue, now));
    WakeFor(due);
}

void TOutbox::ReportHealth(const TDeliveryAttempt& attempt)
{
    const bool failing = !attempt.ServiceWorks();
    std::lock_guard lock(FHealthLock);
    if (failing == FFailing)
        return;
    FFailing = failing;
    {
        std::lock_guard figures(FLock);
        FFigures.Failing = failing;
        FFigures.FailingSince = failing ? FClock.WallNow() : QDateTime();
    }
    if (FHooks.Health)
        FHooks.Health(failing, attempt);
}

std::size_t TOutbox::Stop(TTimePoint drainUntil)
{
    {
        std::lock_guard lock(FLock);
        if (!FStopping) {
            FStopping = true;
            FDrainUntil = drainUntil;
            FWoken = true;
            FTransport.Wake();
        }
    }
    if (FThread.joinable())
        FThread.join();
    std::size_t drops = 0;
    std::size_t left = 0;
    {
        std::lock_guard lock(FLock);
        drops = TakeDueDrops(FClock.Now(), true);
        left = FTotal;
    }
    if (drops > 0 && FHooks.Dropped)
        FHooks.Dropped(drops);
    return left;
}
