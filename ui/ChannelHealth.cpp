/*
 * Turns a channel's switch state and delivery figures into a health class, a dot colour, and the
 * Russian texts for the status bar, the tooltip and the tray. HealthOf is the one place the class
 * is decided. HealthColor, HealthWarns and ChannelTrayLine all build on it, and ChannelToolTip
 * opens with the tray line.
 */
#include "ui/ChannelHealth.h"

namespace {

QString Counts(const QString& channel, const TDeliveryFigures& figures)
{
    return QStringLiteral("%1: отправлено %2, ждут %3, не доставлено %4")
        .arg(channel)
        .arg(figures.Delivered)
        .arg(figures.Waiting)
        .arg(figures.GivenUp);
}

QString TimeText(const QDateTime& at) { return at.toString(QStringLiteral("HH:mm")); }

} // namespace

THealth HealthOf(const TChannelState& state)
{
    // Checks run in priority order. Switching outranks everything, so a channel being switched off
    // with a backlog shows Starting, not OffWaiting. Example: On, Failing false, Retrying 3 gives
    // Retrying.
    if (state.Switching)
        return THealth::Starting;
    // An off channel is OffWaiting only when Waiting > 0, otherwise plain Off.
    if (!state.On)
        return state.Figures.Delivery.Waiting > 0 ? THealth::OffWaiting : THealth::Off;
    // For an on channel, Failing outranks Retrying.
    if (state.Figures.Delivery.Failing)
        return THealth::Failing;
    if (state.Figures.Delivery.Retrying > 0)
        return THealth::Retrying;
    return THealth::Working;
}

QColor HealthColor(THealth health)
{
    switch (health) {
    case THealth::Working: return QColor(0x2E, 0xA0, 0x43);
    case THealth::Starting:
    case THealth::Retrying: return QColor(0xE0, 0x9B, 0x00);
    case THealth::Failing:
    case THealth::OffWaiting: return QColor(0xC0, 0x00, 0x00);
    // Off breaks out to the grey below, as does any value outside the enum.
    case THealth::Off: break;
    }
    return QColor(0x9A, 0x9A, 0x9A);
}

bool HealthWarns(THealth health)
{
    // Working and Off are the only values that do not warn.
    return health == THealth::Starting || health == THealth::Retrying || health == THealth::Failing ||
           health == THealth::OffWaiting;
}

QString TgStatusText(const TChannelFigures& figures)
{
    return Counts(QStringLiteral("Telegram"), figures.Delivery);
}

QString SmsStatusText(const TChannelFigures& figures)
{
    // An empty balance shows as a dash, so the text never ends in "баланс " with nothing after it.
    const QString balance = figures.Balance.isEmpty() ? QStringLiteral("—") : figures.Balance;
    return Counts(QStringLiteral("SMS"), figures.Delivery) + QStringLiteral(", баланс ") + balance;
}

QString ChannelToolTip(const QString& channel, const TChannelState& state)
{
    const TDeliveryFigures& delivery = state.Figures.Delivery;
    // The tooltip starts with the tray line, then either the last failure with its time or a line
    // saying there were none, then the balance only when one is known.
    QStringList lines{ChannelTrayLine(channel, state)};
    if (delivery.LastFailure.isEmpty())
        lines << QStringLiteral("Ошибок не было");
    else
        lines << QStringLiteral("Последняя ошибка (%1): %2")
                     .arg(TimeText(delivery.LastFailureAt), delivery.LastFailure);
    if (!state.Figures.Balance.isEmpty())
        lines << QStringLiteral("Баланс на %1: %2")
                     .arg(TimeText(state.Figures.BalanceAt), state.Figures.Balance);
    return lines.join(QLatin1Char('\n'));
}

QString ChannelTrayLine(const QString& channel, const TChannelState& state)
{
    const TDeliveryFigures& delivery = state.Figures.Delivery;
    QString text;
    switch (HealthOf(state)) {
    case THealth::Off: text = QStringLiteral("выключен"); break;
    // Starting covers both directions: On already true means the channel is being switched on.
    case THealth::Starting: text = state.On ? QStringLiteral("запуск") : QStringLiteral("остановка"); break;
    case THealth::Working: text = QStringLiteral("работает"); break;
    case THealth::Retrying: text = QStringLiteral("повторная отправка"); break;
    case THealth::Failing: text = QStringLiteral("нет связи с ") + TimeText(delivery.FailingSince); break;
    // OffWaiting uses the same word as Off; the waiting count is appended below.
    case THealth::OffWaiting: text = QStringLiteral("выключен"); break;
    }
    // The count shows for every health but Working. Failing since 05:57 with 12 waiting gives "нет
    // связи с 05:57, ждут 12". Off never has Waiting > 0, so it adds nothing.
    if (delivery.Waiting > 0 && HealthOf(state) != THealth::Working)
        text += QStringLiteral(", ждут %1").arg(delivery.Waiting);
    return channel + QStringLiteral(": ") + text;
}
