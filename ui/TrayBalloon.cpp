/*
 * Decides when the tray shows a balloon. Next compares each channel with what was last announced,
 * and only when something differs outside the quiet minute does it record every channel as
 * announced and stamp the time.
 */
#include "ui/TrayBalloon.h"

#include <QStringList>

namespace {

QString ChangeText(const TTrayBalloon::TChannel& channel)
{
    return channel.Name +
           (channel.Failing ? QStringLiteral(": нет связи") : QStringLiteral(": связь восстановлена"));
}

} // namespace

TTrayBalloon::TTrayBalloon(const IClock& clock)
    : FClock(clock)
{
}

std::optional<QString> TTrayBalloon::Next(const QList<TChannel>& channels)
{
    QStringList changes;
    for (const TChannel& channel : channels) {
        // A channel not yet in the map counts as working, so its first report announces only a
        // failure.
        if (FAnnounced.value(channel.Name, false) != channel.Failing)
            changes << ChangeText(channel);
    }
    if (changes.isEmpty() || Quiet())
        return std::nullopt;
    for (const TChannel& channel : channels)
        FAnnounced[channel.Name] = channel.Failing;
    FLastShown = FClock.Now();
    return changes.join(QLatin1Char('\n'));
}

bool TTrayBalloon::Quiet() const { return FLastShown && FClock.Now() - *FLastShown < QuietTime; }
