#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"
#include "intake/DispatchQueue.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class IJournal;
class IStatusSink;
class TDispatcher;
class TJournalGate;
class TSettings;
struct TDatagramError;

// The road of every event from where it arrives to the dispatcher. A datagram is decoded,
// reported when LogUdp is on, parsed and queued; one that yields no event is reported with its
// text. The poller's events are queued as they come. The queue's one thread hands the events to
// the dispatcher in arrival order and, between events, lets it serve the events an outage of the
// database held, so a slow channel never keeps the sockets from being read.
//
// With a journal, every event is journalled first. Its LogUdp report, and with it its dispatch, go
// on only once it is on disk: what was reported as read survives a crash, and the report comes
// before whatever the dispatch reports. An event without a report is dispatched at once: its
// messages still leave only after it is on disk, as each waits for its own write, which comes
// after the event's. Events then wait for Open, which puts the events of an earlier run first;
// after Close they are journalled only, for the next start.
//
// Threads: Datagram on the listener's receiving threads, Event on the poller's thread, Open and
// Close on the owner's; the dispatcher runs on the queue's thread.
class TEventIntake {
public:
    // Every part must outlive the intake; the queue's idle tick and drain limit read `clock`.
    // `journal`: none (events go on at once), or one that outlives the intake.
    TEventIntake(const TSettings& settings, const IStatusSink& status, TDispatcher& dispatcher,
                 const IClock& clock = RealClock(), IJournal* journal = nullptr);
    ~TEventIntake();

    TEventIntake(const TEventIntake&) = delete;
    TEventIntake& operator=(const TEventIntake&) = delete;

    // One received datagram. Ignored (after its report) once the intake is closed, but journalled.
    void Datagram(const QByteArray& datagram);
    // One event that is already parsed. Ignored once the intake is closed, but journalled.
    void Event(TMes mes);

    // With a journal: dispatch begins, with `earlier` (an earlier run's events) ahead of those
    // received so far. Without one, dispatch runs from the start.
    void Open(std::vector<TMes> earlier);

    // Stops dispatching, dispatches what is queued for at most `drainLimit`, then ends the
    // dispatch thread. Returns the number of events left undispatched.
    std::size_t Close(std::chrono::milliseconds drainLimit);
    std::size_t Pending() const;
    // Events that have gone past the journal (reported, and dispatched or kept); for tests.
    std::size_t Passed() const;

private:
    // `logUdp`: the switch as it stood when the datagram arrived.
    void Report(bool logUdp, const QString& text, const std::optional<TDatagramError>& error) const;
    // The event goes to dispatch, or waits for Open, or (after Close) stays in the journal only.
    void Admit(TMes mes);
    // With a journal: admits the journalled event without waiting for its write when nothing
    // posted before it still waits; false (and `mes` untouched) otherwise.
    bool AdmittedAtOnce(TMes& mes);

    const TSettings& FSettings;
    const IStatusSink& FStatus;
    const IClock& FClock;
    IJournal* const FJournal;
    TDispatchQueue FQueue;
    mutable std::mutex FAdmitLock;
    bool FOpen = false;
    bool FClosed = false;
    std::vector<TMes> FBeforeOpen;
    // Last: it goes first, once the work it handed to the journal (which admits into the members
    // above) has run.
    const std::unique_ptr<TJournalGate> FGate;
};
