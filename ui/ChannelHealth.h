#pragma once

#include "core/ChannelFigures.h"

#include <QColor>
#include <QString>

// How a channel stands, as the status bar and the tray show it.
enum class THealth {
    Off,        // switched off, nothing waiting
    Starting,   // being switched on or off
    Working,    // on, and its last attempts went through
    Retrying,   // on, the service works, but some messages wait for another try
    Failing,    // on, and the service cannot be reached
    OffWaiting, // switched off with messages waiting: they will not go
};

// What the window knows of a channel besides its outbox's figures.
struct TChannelState {
    bool On = false;
    bool Switching = false;
    TChannelFigures Figures;

    bool operator==(const TChannelState&) const = default;
};

THealth HealthOf(const TChannelState& state);
// Green working, amber retrying or starting, red failing or off with messages waiting, grey off.
QColor HealthColor(THealth health);
// Whether the health calls for the operator's attention (the tray's overlay).
bool HealthWarns(THealth health);

// "Telegram: отправлено N, ждут M, не доставлено K"
QString TgStatusText(const TChannelFigures& figures);
// "SMS: отправлено N, ждут M, не доставлено K, баланс B"
QString SmsStatusText(const TChannelFigures& figures);
// The last failure and since when the service fails (and, for SMS, when the balance came).
QString ChannelToolTip(const QString& channel, const TChannelState& state);
// One line of the tray's tooltip: "Telegram: работает", "Telegram: нет связи с 05:57, ждут 12".
QString ChannelTrayLine(const QString& channel, const TChannelState& state);
