/*
 * Post and Replay run on any thread and reach Accept, which journals the message, queues it in
 * TOutboxQueues and may wake the outbox's thread, all under FLock. The thread's Run loop concludes
 * the attempts that ended (Finish, then one JournalFlush, then Conclude), reports due drops, takes
 * the picks that are due and launches them through FTransport, or else waits. FLock guards the
 * queues, the counters and the wait flags. FHealthLock orders health reports and is always taken
 * before FLock. Hooks are called with FLock released. Stop sets FStopping, wakes the thread and
 * joins it.
 */
#include "delivery/Outbox.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

QString TOutboxGiveUp::ExpiredText() const
{
    // duration_cast truncates, so an age of 2999 ms is reported as 2 s.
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

// Http stays empty, so StartAttempt ends the attempt at once with `attempt`.
TOutboxRequest TOutboxRequest::Settled(TDeliveryAttempt attempt)
{
    TOutboxRequest made;
    made.Instead = std::move(attempt);
    return made;
}

// A MaxInFlight of 0 is treated as 1, both here and in PicksDue.
TOutbox::TOutbox(TOptions options, THooks hooks, const IClock& clock)
    : FOptions(std::move(options))
    , FHooks(std::move(hooks))
    , FClock(clock)
    , FQueues(TOutboxQueues::TOptions{FOptions.Rules, FOptions.Overall, FOptions.KeyLimit,
                                      FOptions.PaceMargin, FOptions.OverallHoldCap, FOptions.JoinLimit,
                                      FOptions.JoinSeparator, FOptions.ExpiryGather})
    , FTransport(std::max<std::size_t>(FOptions.MaxInFlight, 1), FOptions.ThreadName + "-send", FAbort)
{
    // The thread starts in the body, after every member is built, because Run uses them all.
    FThread = std::thread([this] {
        TThreadEnd threadEnd;
        SetCurrentThreadName(FOptions.ThreadName.c_str());
        Run();
    });
}

// Draining until now means nothing waiting is tried; attempts under way are aborted.
TOutbox::~TOutbox() { Stop(FClock.Now()); }

bool TOutbox::Post(const QString& key, const QString& text, const QString& note,
                   std::optional<TTimePoint> since, IJournal::TId event)
{
    const TTimePoint now = FClock.Now();
    // A `since` in the future is clamped to now, so a message never starts with a negative age.
    return Accept({key, text, note, std::min(since.value_or(now), now), 0, event});
}

bool TOutbox::Replay(const IJournal::TMessage& message)
{
    const TTimePoint now = FClock.Now();
    // The wall-clock age becomes a steady-clock point: Since 5 s ago gives now - 5000 ms. A Since
    // in the future counts as age 0. The message's own Id is passed, so Accept does not journal it
    // again.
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
        // The drop comes before the add. A Capacity of 0 acts as 1. DropOldest counts a drop even
        // when nothing could be removed.
        if (FQueues.Total() >= std::max<std::size_t>(FOptions.Capacity, 1))
            dropped = DropOldest();
        const TTimePoint now = FClock.Now();
        // Journalled under the lock, so that the journal keeps each recipient's order.
        if (message.JournalId == 0)
            message.JournalId = JournalMessage(message);
        const TTimePoint due =
            FQueues.Add(message.Key, message.Text, message.Note, message.Accepted, message.JournalId, now);
        // Not forced, so drops are reported at most once per DropReportInterval. The wake covers
        // both the new message's due time and the drop report.
        dropsToReport = TakeDueDrops(now, false);
        WakeFor(std::min(due, DropsDue()));
    }
    // The journal is told of the dropped message outside FLock.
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
    // The steady-clock age is turned back into wall time, so Since survives a restart.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(FClock.Now() - message.Accepted);
    entry.Since = FClock.WallNow().addMSecs(-age.count());
    entry.Event = message.Event;
    return FOptions.Journal->AddMessage(entry);
}

std::vector<IJournal::TId> TOutbox::JournalIdsOf(const std::vector<TOutboxMessage>& messages)
{
    // Messages with JournalId 0 were never journalled and are skipped.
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

void TOutbox::JournalAfterAttempt(const std::vector<TOutboxMessage>& messages, const TDeliveryStep& step)
{
    if (!FOptions.Journal)
        return;
    const std::vector<IJournal::TId> ids = JournalIdsOf(messages);
    switch (step.Kind) {
    case TDeliveryStep::TKind::Delivered:
    // Ids are gathered here and sent in JournalFlush. Keep leaves the messages begun in the
    // journal.
    case TDeliveryStep::TKind::GiveUp: FSettleDue.insert(FSettleDue.end(), ids.begin(), ids.end()); break;
    case TDeliveryStep::TKind::Retry: FUnbeginDue.insert(FUnbeginDue.end(), ids.begin(), ids.end()); break;
    case TDeliveryStep::TKind::Keep: break;
    }
}

void TOutbox::JournalFlush()
{
    if (!FOptions.Journal)
        return;
    // std::exchange empties the lists, so the next turn starts fresh. Unbegin goes before Settle.
    if (!FUnbeginDue.empty())
        FOptions.Journal->Unbegin(std::exchange(FUnbeginDue, {}));
    if (!FSettleDue.empty())
        FOptions.Journal->Settle(std::exchange(FSettleDue, {}));
}

void TOutbox::JournalSettle(std::vector<IJournal::TId> messages) const
{
    if (FOptions.Journal && !messages.empty())
        FOptions.Journal->Settle(messages);
}

std::size_t TOutbox::Pending() const
{
    std::lock_guard lock(FLock);
    return FQueues.Total();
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
    figures.Waiting = FQueues.Total();
    figures.Retrying = FQueues.Retrying();
    return figures;
}

void TOutbox::ServiceAnswered()
{
    {
        // FHealthLock is held through the health hook so that reports keep their order. FLock is
        // taken inside it, the same order as in ReportHealth.
        std::lock_guard health(FHealthLock);
        if (!FFailing)
            return;
        {
            std::lock_guard lock(FLock);
            // While any recipient waits for a retry, that retry decides health, so nothing changes
            // here.
            if (FQueues.Retrying() > 0)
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
    // With nothing unreported this is max, so it never shortens a wait.
    return FDropsUnreported > 0 ? FLastDropReport + FOptions.DropReportInterval : TTimePoint::max();
}

IJournal::TId TOutbox::DropOldest()
{
    ++FDropsUnreported;
    IJournal::TId dropped = 0;
    // With everything waiting under way the caller's message replaces nothing.
    if (FQueues.DropOldest(dropped))
        ++FFigures.GivenUp;
    return dropped;
}

std::size_t TOutbox::TakeDueDrops(TTimePoint now, bool force)
{
    if (FDropsUnreported == 0)
        return 0;
    // Example: interval 1000 ms, last report at t=0, drop at t=300. Nothing is reported until
    // t≥1000 unless forced, as Stop does.
    if (!force && now < FLastDropReport + FOptions.DropReportInterval)
        return 0;
    FLastDropReport = now;
    return std::exchange(FDropsUnreported, 0);
}

void TOutbox::Run()
{
    std::vector<TOutboxTransport::TEnded> ended;
    for (;;) {
        FinishAll(ended);
        ended.clear();
        std::unique_lock lock(FLock);
        const TTimePoint now = FClock.Now();
        // The hook runs unlocked, and the turn restarts so the state is read afresh.
        if (const std::size_t drops = TakeDueDrops(now, false); drops > 0 && FHooks.Dropped) {
            lock.unlock();
            FHooks.Dropped(drops);
            continue;
        }
        // Drained: stopping, and either nothing waits or the drain limit has passed.
        const bool drained = FStopping && (FQueues.Total() == 0 || now >= FDrainUntil);
        if (drained && FInFlight == 0)
            break;
        // Aborted() makes this happen once. Later turns conclude what the abort ended, bringing
        // FInFlight to 0 and ending the loop.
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
        // Set under FLock so that WakeFor, called from Accept or ServiceBack, sees whether and
        // until when the thread waits.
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
    // The wait starts at the next drop report and is shortened by the queues' next due time.
    wakeAt = DropsDue();
    while (FInFlight < std::max<std::size_t>(FOptions.MaxInFlight, 1)) {
        TPick pick;
        TTimePoint next;
        if (!FQueues.PickReady(now, pick, next)) {
            wakeAt = std::min(wakeAt, next);
            break;
        }
        // Counted here under FLock and released in Conclude, so picks never exceed MaxInFlight.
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
            const std::vector<IJournal::TId> expired = JournalIdsOf(pick.Expired);
            FSettleDue.insert(FSettleDue.end(), expired.begin(), expired.end());
        }
        sending.insert(sending.end(), pick.Messages.begin(), pick.Messages.end());
    }
    // The expired messages' settles and any pending unbegins go out before one Begin for every
    // message of the turn.
    JournalFlush();
    // One wait for the journal's commit for all the sends of the turn.
    JournalBegin(sending);
    for (TPick& pick : picks) {
        // A pick holding only expired messages has nothing to send and is concluded at once.
        if (pick.Messages.empty())
            Conclude(pick, TDeliveryAttempt(), TDeliveryStep(), now);
        else
            StartAttempt(std::move(pick));
    }
}

void TOutbox::StartAttempt(TPick pick)
{
    const TOutboxTransport::TId id = FNextAttempt++;
    const TOutboxMessage joined = FQueues.Joined(pick.Messages);
    // Registered before the transport starts, so that Finish finds the pick when its end is
    // collected.
    FUnderWay.emplace(id, std::move(pick));
    if (FHooks.Request) {
        TOutboxRequest request = FHooks.Request(joined);
        // A Request that gives no Http or Answer ends at once with Instead.
        if (request.Http && request.Answer)
            FTransport.StartRequest(id, *request.Http, request.Timeouts, std::move(request.Answer));
        else
            FTransport.EndNow(id, request.Instead);
    } else if (FHooks.Send) {
        // `joined` is captured by value; the sender thread uses it after this call returns.
        FTransport.StartSend(id, [this, joined] { return FHooks.Send(joined, FAbort); });
    } else {
        // With neither hook, every attempt ends as Unreached.
        FTransport.EndNow(
            id, TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, QStringLiteral("no sender")));
    }
}

void TOutbox::FinishAll(const std::vector<TOutboxTransport::TEnded>& ended)
{
    if (ended.empty())
        return;
    std::vector<TConclusion> concluded;
    for (const TOutboxTransport::TEnded& attempt : ended)
        Finish(attempt, concluded);
    // The journal hears of them all at once, before the outbox lets go of their messages.
    JournalFlush();
    for (const TConclusion& conclusion : concluded)
        Conclude(conclusion.Pick, conclusion.Attempt, conclusion.Step, conclusion.Now);
}

void TOutbox::Finish(const TOutboxTransport::TEnded& ended, std::vector<TConclusion>& concluded)
{
    const auto found = FUnderWay.find(ended.Id);
    if (found == FUnderWay.end())
        return;
    TPick pick = std::move(found->second);
    FUnderWay.erase(found);
    const TDeliveryAttempt& attempt = ended.Attempt;
    const TTimePoint now = FClock.Now();
    // Launch starts only picks that have messages, so front() exists. Age counts from the oldest
    // message in the pick.
    TTimePoint accepted = pick.Messages.front().Accepted;
    for (const TOutboxMessage& message : pick.Messages)
        accepted = std::min(accepted, message.Accepted);
    // An abort at stop does not count as a failure, nor does it change health.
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
    concluded.push_back({std::move(pick), attempt, step, now});
}

void TOutbox::Conclude(const TPick& pick, const TDeliveryAttempt& attempt, const TDeliveryStep& step,
                       TTimePoint now)
{
    {
        std::lock_guard lock(FLock);
        // FInFlight drops here, freeing a slot for the next PicksDue.
        FQueues.Settle(pick, attempt, step, now);
        --FInFlight;
        if (!pick.Messages.empty())
            ++FAttemptsMade;
        if (attempt.Kind == TDeliveryAttempt::TKind::Aborted)
            ++FCutAtStop;
        // Expired messages count as given up even when the pick also had messages sent.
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
    // The callback returns true once the transport was woken or any attempt has ended, so the wait
    // can stop early.
    FClock.PollUntil(wakeAt, [&](std::chrono::milliseconds limit) {
        const bool woken = FTransport.Wait(limit);
        std::vector<TOutboxTransport::TEnded> more = FTransport.Collect();
        std::move(more.begin(), more.end(), std::back_inserter(ended));
        return woken || !ended.empty();
    });
}

void TOutbox::WakeFor(TTimePoint due)
{
    // Example: the thread waits until t=5 s. A message due at t=2 s wakes it; one due at t=7 s
    // does not. At most one wake is sent per wait.
    if (!FWaiting || FWoken || due >= FWaitingUntil)
        return;
    FWoken = true;
    ++FWakes;
    FTransport.Wake();
}

void TOutbox::ReportExpired(const std::vector<TOutboxMessage>& messages, const QString& reason,
                            TTimePoint now) const
{
    TOutboxGiveUp giveUp;
    giveUp.Why = TOutboxGiveUp::TWhy::Expired;
    // An empty reason means no attempt failed: the queue itself was too slow.
    giveUp.Reason = reason.isEmpty() ? kQueueTooSlow : reason;
    TTimePoint oldest = messages.front().Accepted;
    for (const TOutboxMessage& message : messages)
        oldest = std::min(oldest, message.Accepted);
    giveUp.Age = std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest);
    // Age is the oldest message's for a joint report and is reset per message below.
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

// A send given up after its attempt (refused, or unanswered), each message on its own, as the
// service's answer concerns each of them. Messages past their maximum age are not given up here:
// their queue gives them up together (ReportExpired).
void TOutbox::ReportGivenUp(const std::vector<TOutboxMessage>& messages, const TDeliveryAttempt& attempt,
                            TTimePoint now) const
{
    using TKind = TDeliveryAttempt::TKind;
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

void TOutbox::ServiceBack(bool answered)
{
    if (answered)
        ReportHealth(TDeliveryAttempt::Sent());
    std::lock_guard lock(FLock);
    const TTimePoint now = FClock.Now();
    // Under FLock. The thread is woken if the owed tries now fall due before its wait ends.
    FQueues.OweLastTries(now, true);
    WakeFor(FQueues.NextDue(now));
}

void TOutbox::ReportHealth(const TDeliveryAttempt& attempt)
{
    const bool failing = !attempt.ServiceWorks();
    std::lock_guard lock(FHealthLock);
    // Only a change of health is reported.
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
        // A second Stop skips this. Its join is skipped too once the thread has been joined, but
        // it still reports any drops.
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
        // Forced: drops held back by the interval are reported before returning.
        drops = TakeDueDrops(FClock.Now(), true);
        left = FQueues.Total();
    }
    if (drops > 0 && FHooks.Dropped)
        FHooks.Dropped(drops);
    return left;
}
