/*
 * Tests TTrayIcon. The tooltip and the coloured dot follow the states of the two channels, the
 * worse one deciding the dot, and a start failure shows red with its reason. Balloons follow the
 * once-a-minute timing, and the menu's two actions call the open and quit callbacks. The dot is
 * checked by sampling a pixel of the drawn icon.
 */
#include "ui/TrayIcon.h"

#include "tests/fakes/ManualClock.h"
#include "ui/ProgramIcon.h"

#include <QAction>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Builds a channel state from the given figures. FailingSince is set only for a failing channel,
// so only then can the tooltip show the time since the failure.
TChannelState Channel(bool on, bool switching, std::size_t waiting, std::size_t retrying, bool failing)
{
    TChannelState state;
    state.On = on;
    state.Switching = switching;
    state.Figures.Delivery.Waiting = waiting;
    state.Figures.Delivery.Retrying = retrying;
    state.Figures.Delivery.Failing = failing;
    if (failing)
        state.Figures.Delivery.FailingSince = QDateTime(QDate(2026, 3, 2), QTime(5, 57));
    return state;
}

const TChannelState kOff = Channel(false, false, 0, 0, false);
const TChannelState kWorking = Channel(true, false, 0, 0, false);
const TChannelState kStarting = Channel(true, true, 0, 0, false);
// Two waiting and one retrying give the amber state, with "ждут 2" in the tooltip.
const TChannelState kRetrying = Channel(true, false, 2, 1, false);
// Twelve waiting in a failing channel give red, with "ждут 12" in the tooltip.
const TChannelState kFailing = Channel(true, false, 12, 3, true);

// The colours are taken from HealthColor, so the expectations follow the program's own palette.
const QColor kAmber = HealthColor(THealth::Retrying);
const QColor kRed = HealthColor(THealth::Failing);

// The colour in the icon's lower right corner, where the dot goes.
QColor Corner(const QIcon& icon)
{
    const QImage image = icon.pixmap(32, 32).toImage();
    // At 32 pixels this samples (24, 24), inside the lower right quarter where the dot is drawn.
    return image.pixelColor(image.width() * 3 / 4, image.height() * 3 / 4);
}

// The tooltip and the dot for the channels' states, the worse of the two deciding the dot.
TEST(TrayIcon, TooltipAndOverlayFollowTheChannels)
{
    // An invalid QColor means no dot is expected. Starting counts as amber, and failing outranks
    // it.
    const struct {
        const char* Name;
        TChannelState Tg;
        TChannelState Sms;
        QString ToolTip;
        QColor Overlay;
    } cases[]{
        {"both working", kWorking, kWorking,
         QStringLiteral("KestravaPelorin\nTelegram: работает\nSMS: работает"), QColor()},
        {"both off", kOff, kOff, QStringLiteral("KestravaPelorin\nTelegram: выключен\nSMS: выключен"),
         QColor()},
        {"Telegram starting", kStarting, kOff,
         QStringLiteral("KestravaPelorin\nTelegram: запуск\nSMS: выключен"), kAmber},
        {"SMS retrying", kWorking, kRetrying,
         QStringLiteral("KestravaPelorin\nTelegram: работает\nSMS: повторная отправка, ждут 2"), kAmber},
        {"Telegram failing", kFailing, kWorking,
         QStringLiteral("KestravaPelorin\nTelegram: нет связи с 05:57, ждут 12\nSMS: работает"), kRed},
        {"red over amber", kStarting, kFailing,
         QStringLiteral("KestravaPelorin\nTelegram: запуск\nSMS: нет связи с 05:57, ждут 12"), kRed},
    };
    TManualClock clock;
    // Empty callbacks, because this test never opens or quits.
    TTrayIcon tray(ProgramIcon(), clock, {}, {});
    // The corner of the icon before any state is set is the expected colour when no dot is drawn.
    const QColor plainCorner = Corner(tray.Icon());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tray.SetChannels(c.Tg, c.Sms);
        EXPECT_EQ(tray.ToolTip(), c.ToolTip);
        EXPECT_EQ(tray.Overlay(), c.Overlay);
        // The dot is drawn into the icon the notification area shows.
        EXPECT_EQ(Corner(tray.Icon()), c.Overlay.isValid() ? c.Overlay : plainCorner);
    }
}

TEST(TrayIcon, StartFailureIsRedWithItsReason)
{
    TManualClock clock;
    TTrayIcon tray(ProgramIcon(), clock, {}, {});
    // A start failure turns the icon red and shows its reason in the tooltip, without any balloon.
    tray.SetStartFailure(QStringLiteral("порт 5014 занят"));
    EXPECT_EQ(tray.ToolTip(), QStringLiteral("KestravaPelorin\nДрайвер не запущен: порт 5014 занят"));
    EXPECT_EQ(tray.Overlay(), kRed);
    EXPECT_TRUE(tray.Balloons().isEmpty());
}

TEST(TrayIcon, BalloonsOnFailureAndRecoveryNoMoreThanOnceAMinute)
{
    TManualClock clock;
    TTrayIcon tray(ProgramIcon(), clock, {}, {});
    tray.SetChannels(kWorking, kWorking);
    tray.SetChannels(kFailing, kWorking);
    // A repeated failing state with the same outage adds no second balloon.
    tray.SetChannels(kFailing, kWorking); // the same outage, its figures changing
    EXPECT_EQ(tray.Balloons(), QStringList{QStringLiteral("Telegram: нет связи")});
    clock.Advance(10s);
    tray.SetChannels(kWorking, kWorking);
    // The recovery 10 s after the failure balloon is held back until the minute is up.
    EXPECT_EQ(tray.Balloons().size(), 1) << "the recovery waits for the quiet minute";
    // At 60 s in total the held recovery is announced.
    clock.Advance(50s);
    tray.SetChannels(kWorking, kWorking);
    EXPECT_EQ(tray.Balloons(), (QStringList{QStringLiteral("Telegram: нет связи"),
                                            QStringLiteral("Telegram: связь восстановлена")}));
}

QAction* MenuAction(const TTrayIcon& tray, const char* name)
{
    return tray.Menu().findChild<QAction*>(QLatin1String(name));
}

TEST(TrayIcon, MenuOpensAndQuits)
{
    TManualClock clock;
    int opened = 0;
    int quit = 0;
    TTrayIcon tray(
        ProgramIcon(), clock, [&] { ++opened; }, [&] { ++quit; });
    QStringList texts;
    for (const QAction* action : tray.Menu().actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Выход")}));
    // The actions are found by object name. Both the Open action and a click on the icon call the
    // open callback, hence the count of 2.
    MenuAction(tray, "TrayOpen")->trigger();
    tray.Click();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(quit, 0);
    MenuAction(tray, "TrayQuit")->trigger();
    EXPECT_EQ(quit, 1);
}

} // namespace
