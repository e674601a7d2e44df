#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>

// What a channel's outbox has done since the program started, as its own counters say.
struct TDeliveryFigures {
    std::size_t Delivered = 0;
    // Refused, left unanswered, too old, or dropped beyond the outbox's bound.
    std::size_t GivenUp = 0;
    std::size_t Waiting = 0;
    // Recipients whose first message waits for another try.
    std::size_t Retrying = 0;
    // The last attempt found the service unreachable (or turned away for now).
    bool Failing = false;
    QDateTime FailingSince; // calendar time; null while not failing
    QString LastFailure;    // what the last failed attempt said; empty before any
    QDateTime LastFailureAt;

    bool operator==(const TDeliveryFigures&) const = default;
};

// One channel at a glance: its outbox's figures and, for SMS, the gateway's last balance.
struct TChannelFigures {
    TDeliveryFigures Delivery;
    QString Balance; // as the gateway wrote it; empty when none came yet
    QDateTime BalanceAt;

    bool operator==(const TChannelFigures&) const = default;
};
