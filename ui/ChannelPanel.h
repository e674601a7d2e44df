#pragma once

#include "ui/ChannelHealth.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;

// One channel at a glance in the status bar: a health dot and "<channel>: отправлено N, ждут M,
// не доставлено K" (with the balance for SMS); the tooltip names the last failure. Figures may
// change thousands of times a second; the panel shows the newest at most every RefreshInterval.
class TChannelPanel : public QWidget {
public:
    using TText = std::function<QString(const TChannelFigures&)>;

    static constexpr int RefreshInterval = 250; // ms

    // `name`: the control's name (StTg, StSms); `channel`: how the tooltip names the channel.
    TChannelPanel(const QString& name, QString channel, TText text, QWidget* parent = nullptr);

    void SetFigures(const TChannelFigures& figures);
    void SetSwitch(bool on, bool switching);
    const TChannelState& State() const { return FState; }
    // The state the panel shows now.
    const TChannelState& Shown() const { return FShown; }
    // Called after the panel showed a new state (as often as it refreshes, not per change).
    void OnShown(std::function<void()> shown) { FOnShown = std::move(shown); }
    // The state shown now (it lags State() by at most RefreshInterval).
    QString Text() const;

private:
    void Changed();
    void Render();

    const QString FChannel;
    const TText FText;
    TChannelState FState;
    TChannelState FShown;
    bool FRendered = false;
    QLabel* FDot = nullptr;
    QLabel* FLabel = nullptr;
    QTimer FRefresh;
    std::function<void()> FOnShown;
};
