#pragma once

#include "core/Clock.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>

// Which changes of the channels' health the tray announces with a balloon: a channel that starts
// failing and one that recovers, never more than one balloon a minute. A change that comes inside
// the quiet minute is announced once the minute is over, if it still holds then; one that was
// undone meanwhile is not announced at all.
class TTrayBalloon {
public:
    static constexpr std::chrono::seconds QuietTime{60};

    struct TChannel {
        QString Name; // as the balloon names it: "Telegram", "SMS"
        bool Failing = false;
    };

    explicit TTrayBalloon(const IClock& clock);

    // The channels as they stand now. Returns the balloon's text when one is due now (one line per
    // channel whose state changed since it was last announced), nothing otherwise.
    std::optional<QString> Next(const QList<TChannel>& channels);

private:
    bool Quiet() const;

    const IClock& FClock;
    // What the operator was last told of each channel; a channel not yet named here works.
    QMap<QString, bool> FAnnounced;
    std::optional<IClock::TTimePoint> FLastShown;
};
