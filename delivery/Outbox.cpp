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
        Changed();
    }
    FWake.notify_one();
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

void TOutbox::JournalBegin(const TOutboxMessage& message) const
{
    if (FOptions.Journal && message.JournalId != 0)
        FOptions.Journal->Begin({message.JournalId});
}

void TOutbox::JournalAfterAttempt(const TOutboxMessage& message, const TDeliveryStep& step) const
{
    if (!FOptions.Journal || message.JournalId == 0)
        return;
    switch (step.Kind) {
    case TDeliveryStep::TKind::Delivered:
    case TDeliveryStep::TKind::GiveUp: FOptions.Journal->Settle({message.JournalId}); break;
    case TDeliveryStep::TKind::Retry: FOptions.Journal->Unbegin({message.JournalId}); break;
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

void TOutbox::Changed() { ++FChanges; }

IJournal::TId TOutbox::DropOldest()
{
    // The oldest message that is not being sent right now.
    TQueue* oldestQueue = nullptr;
    std::size_t oldestIndex = 0;
    std::uint64_t oldestSeq = std::numeric_limits<std::uint64_t>::max();
    for (auto& [key, queue] : FQueues) {
        const std::size_t index = queue.InFlight ? 1 : 0;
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
    const TOutboxMessage& head = queue.Messages.front();
    const TTimePoint expiry = ExpiryOf(queue);
    if (expiry <= now) {
        pick = TPick{head, queue.Failures, true, now};
        queue.InFlight = true;
        FCursor = key;
        return true;
    }
    wakeAt = std::min(wakeAt, expiry);
    const TTimePoint ready = PacedReadyOf(queue, now);
    if (ready > now) {
        wakeAt = std::min(wakeAt, ready);
        return false;
    }
    pick = TPick{head, queue.Failures, false, now};
    queue.InFlight = true;
    queue.Pacer.Record(now);
    FOverall.Record(now);
    FCursor = key;
    return true;
}

IClock::TTimePoint TOutbox::ExpiryOf(const TQueue& queue) const
{
    // A recipient that keeps failing: its first message is given up at the maximum age, whether
    // or not the pacer would let another try out by then.
    if (queue.LastFailure.isEmpty())
        return TTimePoint::max();
    return std::max(queue.NotBefore, queue.Messages.front().Accepted + FOptions.Rules.MaxAge);
}

IClock::TTimePoint TOutbox::PacedReadyOf(const TQueue& queue, TTimePoint now) const
{
    return std::max(queue.NotBefore, queue.Pacer.NextFree(now));
}

IClock::TTimePoint TOutbox::EarliestQueueReady(TTimePoint now) const
{
    TTimePoint earliest = TTimePoint::max();
    for (const auto& [key, queue] : FQueues)
        if (!queue.InFlight && !queue.Messages.empty())
            earliest = std::min({earliest, ExpiryOf(queue), PacedReadyOf(queue, now)});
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
            Attempt(lock, std::move(pick));
            continue;
        }
        if (FStopping) {
            // Nothing to try before the stop's limit: leave; a worker with an attempt under way
            // takes care of what that attempt brings.
            if (wakeAt >= FDrainUntil)
                break;
        }
        // Until something changes or the next recipient becomes ready, whichever comes first.
        const std::uint64_t seen = FChanges;
        const auto changed = [this, seen] { return FChanges != seen; };
        if (wakeAt == TTimePoint::max())
            FWake.wait(lock, changed);
        else
            FClock.WaitUntil(FWake, lock, wakeAt, changed);
    }
    --FRunning;
    FWorkersDone.notify_all();
}

void TOutbox::Attempt(std::unique_lock<std::mutex>& lock, TPick pick)
{
    lock.unlock();
    TDeliveryAttempt attempt;
    TDeliveryStep step;
    TTimePoint now;
    if (pick.Expired) {
        now = FClock.Now();
        step = {TDeliveryStep::TKind::GiveUp, {}};
    } else {
        JournalBegin(pick.Message);
        attempt = FHooks.Send
                      ? FHooks.Send(pick.Message, FAbort)
                      : TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, QStringLiteral("no sender"));
        now = FClock.Now();
        const bool failed = !attempt.ServiceWorks() && attempt.Kind != TDeliveryAttempt::TKind::Aborted;
        step = FOptions.Rules.Decide(attempt, pick.Message.Accepted, now, pick.Failures + (failed ? 1 : 0));
        if (attempt.Kind != TDeliveryAttempt::TKind::Sent && attempt.Kind != TDeliveryAttempt::TKind::Aborted)
            NoteFailure(attempt);
        if (attempt.Kind != TDeliveryAttempt::TKind::Aborted)
            ReportHealth(attempt);
    }
    if (step.Kind == TDeliveryStep::TKind::Delivered && FHooks.Delivered)
        FHooks.Delivered(pick.Message);
    if (step.Kind == TDeliveryStep::TKind::GiveUp && FHooks.GivenUp) {
        TOutboxGiveUp giveUp;
        giveUp.Age = std::chrono::duration_cast<std::chrono::milliseconds>(now - pick.Message.Accepted);
        if (pick.Expired) {
            std::lock_guard hold(FLock);
            giveUp.Reason = FQueues[pick.Message.Key].LastFailure;
        } else {
            giveUp.Reason = attempt.Reason;
            giveUp.Why = attempt.Kind == TDeliveryAttempt::TKind::Refused     ? TOutboxGiveUp::TWhy::Refused
                         : attempt.Kind == TDeliveryAttempt::TKind::Uncertain ? TOutboxGiveUp::TWhy::Uncertain
                                                                              : TOutboxGiveUp::TWhy::Expired;
        }
        FHooks.GivenUp(pick.Message, giveUp);
    }
    JournalAfterAttempt(pick.Message, step);
    lock.lock();
    Settle(pick, attempt, step, now);
    if (!pick.Expired)
        ++FAttemptsMade;
    if (attempt.Kind == TDeliveryAttempt::TKind::Aborted)
        ++FCutAtStop;
    if (step.Kind == TDeliveryStep::TKind::Delivered)
        ++FFigures.Delivered;
    if (step.Kind == TDeliveryStep::TKind::GiveUp)
        ++FFigures.GivenUp;
    Changed();
    FWake.notify_all();
    lock.unlock();
    ReportFiguresChanged();
    lock.lock();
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
    if (!pick.Expired) {
        if (attempt.Kind == TDeliveryAttempt::TKind::Unreached)
            FOverall.Cancel(pick.PacedAt);
        else
            FOverall.Settle(pick.PacedAt, now);
    }
    const auto found = FQueues.find(pick.Message.Key);
    if (found == FQueues.end())
        return;
    TQueue& queue = found->second;
    queue.InFlight = false;
    const bool headIsOurs = !queue.Messages.empty() && queue.Messages.front().Seq == pick.Message.Seq;
    if (!pick.Expired) {
        // A send the service never took does not count against its limits: an outage must not
        // use up a group chat's allowance for the next minute. Any other counts from its end.
        if (attempt.Kind == TDeliveryAttempt::TKind::Unreached) {
            queue.Pacer.Cancel(pick.PacedAt);
        } else {
            queue.Pacer.Settle(pick.PacedAt, now);
        }
    }
    switch (step.Kind) {
    case TDeliveryStep::TKind::Delivered:
    case TDeliveryStep::TKind::GiveUp:
        if (headIsOurs) {
            queue.Messages.pop_front();
            --FTotal;
        }
        if (!pick.Expired && attempt.ServiceWorks()) {
            queue.Failures = 0;
            queue.LastFailure.clear();
        }
        break;
    case TDeliveryStep::TKind::Retry:
        ++queue.Failures;
        queue.LastFailure = attempt.Reason;
        queue.NotBefore = step.At;
        if (attempt.Kind == TDeliveryAttempt::TKind::RetryAfter)
            FOverall.HoldUntil(now + std::min(attempt.Wait, FOptions.OverallHoldCap));
        break;
    case TDeliveryStep::TKind::Keep: break;
    }
    // A recipient with nothing left and nothing to remember is forgotten.
    if (queue.Messages.empty() && queue.Failures == 0 && queue.Pacer.Idle(now))
        FQueues.erase(found);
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
        Changed();
        FWake.notify_all();
        FClock.WaitUntil(FWorkersDone, lock, FDrainUntil, [this] { return FRunning == 0; });
        if (FRunning > 0) {
            FAbort.Abort();
            Changed();
            FWake.notify_all();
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
