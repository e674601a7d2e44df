#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"
#include "intake/DispatchQueue.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>

class IStatusSink;
class TDispatcher;
class TSettings;

// The road of every event from where it arrives to the dispatcher. A datagram is decoded,
// reported when LogUdp is on, parsed and queued; one that yields no event is reported with its
// text. The poller's events are queued as they come. The queue's one thread hands the events to
// the dispatcher in arrival order and, between events, lets it serve the events an outage of the
// database held, so a slow channel never keeps the sockets from being read.
//
// Threads: Datagram on the listener's receiving threads, Event on the poller's thread, Close on
// the owner's; the dispatcher runs on the queue's thread.
class TEventIntake {
public:
    // Every part must outlive the intake; the queue's idle tick and drain limit read `clock`.
    TEventIntake(const TSettings& settings, const IStatusSink& status, TDispatcher& dispatcher,
                 const IClock& clock = RealClock());

    TEventIntake(const TEventIntake&) = delete;
    TEventIntake& operator=(const TEventIntake&) = delete;

    // One received datagram. Ignored (after its report) once the intake is closed.
    void Datagram(const QByteArray& datagram);
    // One event that is already parsed. Ignored once the intake is closed.
    void Event(TMes mes);

    // Stops taking events, dispatches what is queued for at most `drainLimit`, then ends the
    // dispatch thread. Returns the number of events left undispatched.
    std::size_t Close(std::chrono::milliseconds drainLimit);
    std::size_t Pending() const;

private:
    const TSettings& FSettings;
    const IStatusSink& FStatus;
    TDispatchQueue FQueue;
};
