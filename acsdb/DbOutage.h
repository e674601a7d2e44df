#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"

#include <QString>

#include <chrono>
#include <mutex>

// The pauses of an outage: after the first connection failure the database is left alone for
// FirstPause, after every further failure for twice as long as before, at most LongestPause.
struct TDbBackoff {
    std::chrono::milliseconds FirstPause{2000};
    std::chrono::milliseconds LongestPause{60000};
};

// Whether the database is out of reach, and when it may be tried again. The outage is reported
// once when it begins (TobjBase, TstConErr, the failure) and once when a call gets through again
// (TobjBase, TstConNorm, "Связь восстановлена"); the calls turned away in between cost nothing and
// report nothing. The pauses are read from `clock`, which must outlive the object. Any thread.
class TDbOutage {
public:
    TDbOutage(TLogState report, TDbBackoff backoff, const IClock& clock);

    // Whether a call may go to the database now. During an outage one call is let through when
    // the pause is over (it probes); the others are turned away until it has answered or the next
    // pause is over.
    bool Admit();
    // A call failed for want of the database: begins the outage or makes the pause longer.
    void Failed(const QString& text);
    // A call got through: ends an outage.
    void Succeeded();
    // Forgets the outage without a report: the definition changed.
    void Reset();
    bool Active() const;
    // No more reports after this (the owner of the report sink is going away).
    void DetachReport();

private:
    void Report(TStatus status, const QString& text);

    const TDbBackoff FBackoff;
    const IClock& FClock;
    mutable std::mutex FLock;
    TLogState FReport;
    bool FActive = false;
    std::chrono::milliseconds FPause{0};
    IClock::TTimePoint FNextTry{};
};
