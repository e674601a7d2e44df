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

TOutbox::TOutbox(TOptions options, THooks hooks, const IClock& clock)
    : FOptions(std::move(options))
    , FHooks(std::move(hooks))
    , FClock(clock)
    , FOverall(FOptions.Overall, FOptions.PaceMargin)
{
    const std::size_t workers = std::max<std::size_t>(FOptions.Workers, 1);
    FRunning = workers;
    for (std::size_t i = 0; i < workers; ++i)
        FWorkers.emplace_back([this, i] {
            SetCurrentThreadName((FOptions.ThreadNamePrefix + '-' + std::to_string(i + 1)).c_str());
            TThreadEnd threadEnd;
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
    TCall call = TCall::None;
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
        call = CallWorkerFor(std::min(QueueDue(queue, now), DropsDue()));
    }
    Call(call);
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

IClock::TTimePoint TOutbox::NextDue(TTimePoint now) const
{
    const TTimePoint queues = EarliestQueueReady(now);
    const TTimePoint paced = queues == TTimePoint::max() ? queues : std::max(FOverall.NextFree(now), queues);
    return std::min(paced, DropsDue());
}

TOutbox::TCall TOutbox::CallWorkerFor(TTimePoint due)
{
    if (due == TTimePoint::max())
        return TCall::None;
    // A worker on its way looks at everything once it holds the lock, and hands on what it
    // does not take.
    if (FTimekeeperCalled || FTurnsGiven > 0)
        return TCall::None;
    if (FHasTimekeeper) {
        if (due >= FTimekeeperUntil)
            return TCall::None;
        FTimekeeperCalled = true;
        ++FWakes;
        return TCall::Timekeeper;
    }
    // No timekeeper: every idle worker waits for a turn (or none is idle, and the next one to end
    // its attempt looks).
    if (FIdle == 0)
        return TCall::None;
    ++FTurnsGiven;
    ++FWakes;
    return TCall::Idle;
}

TOutbox::TCall TOutbox::CallWorkerIfDue(TTimePoint now)
{
    const bool someoneToCall = !FTimekeeperCalled && FTurnsGiven == 0 && (FHasTimekeeper || FIdle > 0);
    return someoneToCall ? CallWorkerFor(NextDue(now)) : TCall::None;
}

void TOutbox::Call(TCall call)
{
    switch (call) {
    case TCall::None: break;
    // A replaced timekeeper may wait on it too, so all are told; only the one called goes on.
    case TCall::Timekeeper: FTimekeeperWake.notify_all(); break;
    case TCall::Idle: FIdleWake.notify_one(); break;
    }
}

void TOutbox::CallEveryone()
{
    ++FEveryoneCalls;
    FTimekeeperWake.notify_all();
    FIdleWake.notify_all();
}

void TOutbox::WaitForWork(std::unique_lock<std::mutex>& lock, TTimePoint wakeAt)
{
    const std::uint64_t everyone = FEveryoneCalls;
    if (!FHasTimekeeper || wakeAt < FTimekeeperUntil) {
        if (!WaitAsTimekeeper(lock, wakeAt, everyone))
            return;
    }
    ++FIdle;
    FIdleWake.wait(lock, [&] { return FTurnsGiven > 0 || FEveryoneCalls != everyone; });
    --FIdle;
    if (FTurnsGiven > 0)
        --FTurnsGiven;
}

bool TOutbox::WaitAsTimekeeper(std::unique_lock<std::mutex>& lock, TTimePoint wakeAt, std::uint64_t everyone)
{
    if (FHasTimekeeper) {
        // The one it replaces would sleep on until its later deadline while nobody else looks:
        // it becomes an idle worker, which a turn reaches.
        ++FWakes;
        FTimekeeperWake.notify_all();
    }
    const std::uint64_t turn = ++FTimekeeperTurn;
    FHasTimekeeper = true;
    FTimekeeperCalled = false;
    FTimekeeperUntil = wakeAt;
    const auto called = [&] {
        return FEveryoneCalls != everyone || FTimekeeperTurn != turn || FTimekeeperCalled;
    };
    if (wakeAt == TTimePoint::max())
        FTimekeeperWake.wait(lock, called);
    else
        FClock.WaitUntil(FTimekeeperWake, lock, wakeAt, called);
    if (FTimekeeperTurn == turn) {
        FHasTimekeeper = false;
        FTimekeeperCalled = false;
        return false;
    }
    return FEveryoneCalls == everyone;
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
    std::unique_lock lock(FLock);
    for (;;) {
        const TTimePoint now = FClock.Now();
        if (const std::size_t drops = TakeDueDrops(now, false); drops > 0 && FHooks.Dropped) {
            lock.unlock();
            FHooks.Dropped(drops);
            lock.lock();
            continue;
        }
        if (FStopping && (FTotal == 0 || now >= FDrainUntil))
            break;
        TPick pick;
        TTimePoint wakeAt;
        if (PickReady(now, pick, wakeAt)) {
            const TCall call = CallWorkerIfDue(now);
            Attempt(lock, std::move(pick), call);
            continue;
        }
        if (FStopping) {
            // Nothing to try before the stop's limit: leave; a worker with an attempt under way
            // takes care of what that attempt brings.
            if (wakeAt >= FDrainUntil)
                break;
        }
        WaitForWork(lock, wakeAt);
    }
    // Only the stop ends the loop: the workers that wait look again and leave too.
    --FRunning;
    CallEveryone();
    FWorkersDone.notify_all();
}

void TOutbox::Attempt(std::unique_lock<std::mutex>& lock, TPick pick, TCall call)
{
    lock.unlock();
    Call(call);
    // The expired ones first: their report comes before the recipient's next message is tried.
    if (!pick.Expired.empty()) {
        ReportExpired(pick.Expired, pick.LastFailure, FClock.Now());
        JournalSettle(JournalIdsOf(pick.Expired));
    }
    TDeliveryAttempt attempt;
    TDeliveryStep step;
    TTimePoint now = FClock.Now();
    if (!pick.Messages.empty()) {
        JournalBegin(pick.Messages);
        const TOutboxMessage joined = Joined(pick.Messages);
        attempt = FHooks.Send
                      ? FHooks.Send(joined, FAbort)
                      : TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, QStringLiteral("no sender"));
        now = FClock.Now();
        const bool failed = !attempt.ServiceWorks() && attempt.Kind != TDeliveryAttempt::TKind::Aborted;
        step = FOptions.Rules.Decide(attempt, joined.Accepted, now, pick.Failures + (failed ? 1 : 0));
        if (attempt.Kind != TDeliveryAttempt::TKind::Sent && attempt.Kind != TDeliveryAttempt::TKind::Aborted)
            NoteFailure(attempt);
        if (attempt.Kind != TDeliveryAttempt::TKind::Aborted)
            ReportHealth(attempt);
        if (step.Kind == TDeliveryStep::TKind::Delivered && FHooks.Delivered)
            for (const TOutboxMessage& message : pick.Messages)
                FHooks.Delivered(message);
        if (step.Kind == TDeliveryStep::TKind::GiveUp)
            ReportGivenUp(pick.Messages, attempt, now);
    }
    JournalAfterAttempt(pick.Messages, step);
    lock.lock();
    Settle(pick, attempt, step, now);
    if (!pick.Messages.empty())
        ++FAttemptsMade;
    if (attempt.Kind == TDeliveryAttempt::TKind::Aborted)
        ++FCutAtStop;
    FFigures.GivenUp += pick.Expired.size();
    if (step.Kind == TDeliveryStep::TKind::Delivered)
        FFigures.Delivered += pick.Messages.size();
    if (step.Kind == TDeliveryStep::TKind::GiveUp)
        FFigures.GivenUp += pick.Messages.size();
    // This worker looks for its next pick itself and hands on what it does not take.
    lock.unlock();
    ReportFiguresChanged();
    lock.lock();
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
    TCall call = TCall::None;
    {
        std::lock_guard lock(FLock);
        const TTimePoint now = FClock.Now();
        OweLastTries(now, true);
        call = CallWorkerIfDue(now);
    }
    Call(call);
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
    std::size_t drops = 0;
    {
        std::unique_lock lock(FLock);
        if (!FStopping) {
            FStopping = true;
            FDrainUntil = drainUntil;
        }
        CallEveryone();
        FClock.WaitUntil(FWorkersDone, lock, FDrainUntil, [this] { return FRunning == 0; });
        if (FRunning > 0) {
            FAbort.Abort();
            CallEveryone();
        }
    }
    for (std::thread& worker : FWorkers)
        if (worker.joinable())
            worker.join();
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
