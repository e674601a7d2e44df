/*
 * Drives the notification-area icon from the channel states. SetChannels and SetStartFailure store
 * state and call Show, which refreshes the tooltip and repaints the dot only when its colour
 * changes. AnnounceChanges asks TTrayBalloon whether a balloon is due, and a five-second timer
 * calls it again so that a change held back by the quiet minute still appears. A start failure
 * overrides the channels: a red dot, its reason in the tooltip, and no balloons.
 */
#include "ui/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <utility>

namespace {

const QString kChannelTg = QStringLiteral("Telegram");
const QString kChannelSms = QStringLiteral("SMS");

// Red wins over amber: the dot shows the worse of the two channels.
QColor OverlayOf(THealth tg, THealth sms)
{
    QColor overlay;
    // For example, one channel warning and the other failing: the first sets its colour, then the
    // failing colour replaces it. With neither channel warning the colour stays invalid, which
    // means no dot.
    for (const THealth health : {tg, sms}) {
        if (!HealthWarns(health))
            continue;
        const QColor color = HealthColor(health);
        // A later warning colour replaces an earlier one only when it is the failing colour, so
        // failing wins whichever channel has it.
        if (!overlay.isValid() || color == HealthColor(THealth::Failing))
            overlay = color;
    }
    return overlay;
}

// The program's icon with a dot in its lower right corner, at the sizes notification areas ask for.
QIcon WithDot(const QIcon& base, const QColor& dot)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The dot fills the lower right quarter. At 32 pixels it is a 16-pixel circle from (16,16)
        // with a 2-pixel white ring.
        const qreal diameter = size * 0.5;
        const QRectF circle(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        painter.setBrush(dot);
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

TTrayIcon::TTrayIcon(const QIcon& icon, const IClock& clock, std::function<void()> onOpen,
                     std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , FBaseIcon(icon)
    , FOnClick(onOpen)
    , FMenu(std::make_unique<QMenu>())
    , FIcon(new QSystemTrayIcon(icon, this))
    , FBalloon(clock)
{
    // The initializer list has already copied onOpen into FOnClick, so moving it into the menu's
    // lambda here leaves the click handler intact.
    BuildMenu(std::move(onOpen), std::move(onQuit));
    FIcon->setContextMenu(FMenu.get());
    FIcon->setToolTip(ToolTip());
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the window; other activations, such as the context-menu
        // request, are ignored.
        if (reason == QSystemTrayIcon::Trigger)
            Click();
    });
    // A change the quiet minute held back is announced without waiting for the next one.
    FRecheck.setInterval(RecheckInterval);
    connect(&FRecheck, &QTimer::timeout, this, [this] { AnnounceChanges(); });
    FRecheck.start();
    FIcon->show();
}

// The menu has no Qt parent (it is a window of its own); the icon only borrows it.
TTrayIcon::~TTrayIcon() { FIcon->setContextMenu(nullptr); }

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TTrayIcon::Click() const
{
    if (FOnClick)
        FOnClick();
}

void TTrayIcon::BuildMenu(std::function<void()> onOpen, std::function<void()> onQuit)
{
    QAction* const open = FMenu->addAction(QStringLiteral("Открыть"));
    open->setObjectName(QStringLiteral("TrayOpen"));
    connect(open, &QAction::triggered, this, [onOpen = std::move(onOpen)] {
        if (onOpen)
            onOpen();
    });
    FMenu->addSeparator();
    QAction* const quit = FMenu->addAction(QStringLiteral("Выход"));
    quit->setObjectName(QStringLiteral("TrayQuit"));
    connect(quit, &QAction::triggered, this, [onQuit = std::move(onQuit)] {
        if (onQuit)
            onQuit();
    });
}

void TTrayIcon::SetChannels(const TChannelState& tg, const TChannelState& sms)
{
    FTg = tg;
    FSms = sms;
    Show();
    AnnounceChanges();
}

void TTrayIcon::SetStartFailure(const QString& reason)
{
    FStartFailure = reason;
    Show();
}

QString TTrayIcon::ToolTip() const
{
    QStringList lines{QStringLiteral("KestravaPelorin")};
    if (!FStartFailure.isEmpty())
        lines << QStringLiteral("Драйвер не запущен: ") + FStartFailure;
    else
        lines << ChannelTrayLine(kChannelTg, FTg) << ChannelTrayLine(kChannelSms, FSms);
    return lines.join(QLatin1Char('\n'));
}

QIcon TTrayIcon::Icon() const { return FIcon->icon(); }

void TTrayIcon::Show()
{
    const QString toolTip = ToolTip();
    // The tooltip is set only when it differs, so repeated channel updates with the same text
    // leave the icon alone.
    if (FIcon->toolTip() != toolTip)
        FIcon->setToolTip(toolTip);
    // After a start failure the dot is red whatever the channels report.
    ShowOverlay(FStartFailure.isEmpty() ? OverlayOf(HealthOf(FTg), HealthOf(FSms))
                                        : HealthColor(THealth::Failing));
}

// Drawing the icon anew costs a few pixmaps: only when the dot's colour changes.
void TTrayIcon::ShowOverlay(const QColor& overlay)
{
    if (overlay == FOverlay)
        return;
    FOverlay = overlay;
    FIcon->setIcon(overlay.isValid() ? WithDot(FBaseIcon, overlay) : FBaseIcon);
}

void TTrayIcon::AnnounceChanges()
{
    // After a start failure no balloon is ever shown, and the timer's calls do nothing.
    if (!FStartFailure.isEmpty())
        return;
    // Balloons only care about failing; a channel that is starting or retrying counts as not
    // failing here.
    const bool tgFailing = HealthOf(FTg) == THealth::Failing;
    const bool smsFailing = HealthOf(FSms) == THealth::Failing;
    const std::optional<QString> balloon =
        FBalloon.Next({{kChannelTg, tgFailing}, {kChannelSms, smsFailing}});
    if (!balloon)
        return;
    // Each shown text is kept, oldest first, for Balloons().
    FBalloons << *balloon;
    // The warning icon is used if any channel still fails, even when the same balloon also reports
    // a recovery.
    FIcon->showMessage(QStringLiteral("KestravaPelorin"), *balloon,
                       tgFailing || smsFailing ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}
