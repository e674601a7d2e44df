/*
 * Keeps the channel's newest state in FState and what is on screen in FShown, and throttles
 * redraws with a single-shot timer. SetFigures and SetSwitch both go through Changed, which
 * renders at once when the timer is idle and otherwise leaves the change to the timer.
 */
#include "ui/ChannelPanel.h"

#include "ui/ControlName.h"

#include <QHBoxLayout>
#include <QLabel>

#include <utility>

TChannelPanel::TChannelPanel(const QString& name, QString channel, TText text, QWidget* parent)
    : QWidget(parent)
    , FChannel(std::move(channel))
    , FText(std::move(text))
{
    SetControlName(*this, name);
    auto* const layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(4);
    FDot = new QLabel(QStringLiteral("●"));
    FLabel = new QLabel;
    layout->addWidget(FDot);
    layout->addWidget(FLabel);
    FRefresh.setSingleShot(true);
    FRefresh.setInterval(RefreshInterval);
    // On each timeout, if nothing changed since the last render the timer stays stopped. Otherwise
    // it renders and restarts, so a burst ends with its newest state shown at most one interval
    // late.
    connect(&FRefresh, &QTimer::timeout, this, [this] {
        if (FState == FShown)
            return;
        Render();
        FRefresh.start();
    });
    Render();
}

void TChannelPanel::SetFigures(const TChannelFigures& figures)
{
    FState.Figures = figures;
    Changed();
}

void TChannelPanel::SetSwitch(bool on, bool switching)
{
    FState.On = on;
    FState.Switching = switching;
    Changed();
}

QString TChannelPanel::Text() const { return FLabel->text(); }

// The first change after a quiet spell shows at once; those that follow are gathered into one
// refresh per interval.
void TChannelPanel::Changed()
{
    if (FRefresh.isActive())
        return;
    Render();
    FRefresh.start();
}

void TChannelPanel::Render()
{
    // FRendered forces the first render, though a default state equals the default FShown.
    if (FRendered && FState == FShown)
        return;
    FRendered = true;
    FShown = FState;
    const QString text = FText(FState.Figures);
    FLabel->setText(text);
    setAccessibleName(text);
    FDot->setStyleSheet(QStringLiteral("color: %1;").arg(HealthColor(HealthOf(FState)).name()));
    setToolTip(ChannelToolTip(FChannel, FState));
    // Runs only after text, dot colour and tooltip all show the new state.
    if (FOnShown)
        FOnShown();
}
