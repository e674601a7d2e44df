#pragma once

#include "core/Clock.h"
#include "ui/ChannelHealth.h"
#include "ui/TrayBalloon.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The program's icon in the notification area. It tells how the channels stand: an amber or red
// dot over the icon while a channel starts, retries or fails, one line per channel in its tooltip,
// and a balloon when a channel starts failing or recovers (see TTrayBalloon). A left click and the
// menu's "Открыть" call onOpen; the menu's "Выход" calls onQuit.
class TTrayIcon : public QObject {
public:
    // How often a change held back by the balloon's quiet minute is looked at again.
    static constexpr int RecheckInterval = 5000; // ms

    TTrayIcon(const QIcon& icon, const IClock& clock, std::function<void()> onOpen,
              std::function<void()> onQuit, QObject* parent = nullptr);
    ~TTrayIcon() override;

    // Whether a notification area exists to hide the window in.
    static bool Available();
    // What a left click does (for tests that have no notification area to click in).
    void Click() const;

    // The channels as the status bar shows them.
    void SetChannels(const TChannelState& tg, const TChannelState& sms);
    // The driver could not start: red, and the reason in the tooltip, for good.
    void SetStartFailure(const QString& reason);

    QString ToolTip() const;
    // The dot over the icon; invalid when there is none.
    QColor Overlay() const { return FOverlay; }
    QIcon Icon() const;
    // The balloons shown since start, oldest first.
    const QStringList& Balloons() const { return FBalloons; }
    QMenu& Menu() const { return *FMenu; }

private:
    void BuildMenu(std::function<void()> onOpen, std::function<void()> onQuit);
    void Show();
    void ShowOverlay(const QColor& overlay);
    void AnnounceChanges();

    const QIcon FBaseIcon;
    const std::function<void()> FOnClick;
    const std::unique_ptr<QMenu> FMenu;
    QSystemTrayIcon* FIcon;
    TTrayBalloon FBalloon;
    TChannelState FTg;
    TChannelState FSms;
    QString FStartFailure;
    QColor FOverlay;
    QStringList FBalloons;
    QTimer FRecheck;
};
