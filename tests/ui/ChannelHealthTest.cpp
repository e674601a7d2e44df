/*
 * Checks the pure functions that turn a channel's state into a health, a colour, a tray line,
 * status-bar text and a tooltip. Each table row is traced through all of them at once. The State
 * helper builds a state from the on, switching, waiting, retrying and failing figures, always with
 * the same failing-since time, so every outage line reads 05:57.
 */
#include "ui/ChannelHealth.h"

#include <gtest/gtest.h>

namespace {

// FailingSince is set even when failing is false. The "off" and "working" rows show no time, so
// the Failing flag alone decides whether the outage time is printed.
TChannelState State(bool on, bool switching, std::size_t waiting, std::size_t retrying, bool failing)
{
    TChannelState state;
    state.On = on;
    state.Switching = switching;
    state.Figures.Delivery.Waiting = waiting;
    state.Figures.Delivery.Retrying = retrying;
    state.Figures.Delivery.Failing = failing;
    state.Figures.Delivery.FailingSince = QDateTime(QDate(2026, 3, 2), QTime(5, 57));
    return state;
}

// Every health the panels and the tray show, from what the window and the outbox know.
TEST(ChannelHealth, StatesColoursAndTrayLines)
{
    // Colours repeat across rows: Starting and Retrying share amber, and OffWaiting and Failing
    // share red. So a colour alone does not tell those healths apart.
    const struct {
        const char* Name;
        TChannelState State;
        THealth Health;
        QColor Color;
        QString TrayLine;
    } cases[]{
        {"off", State(false, false, 0, 0, false), THealth::Off, QColor(0x9A, 0x9A, 0x9A),
         QStringLiteral("Telegram: выключен")},
        {"off with messages waiting", State(false, false, 3, 0, false), THealth::OffWaiting,
         QColor(0xC0, 0x00, 0x00), QStringLiteral("Telegram: выключен, ждут 3")},
        {"starting", State(true, true, 0, 0, false), THealth::Starting, QColor(0xE0, 0x9B, 0x00),
         QStringLiteral("Telegram: запуск")},
        {"working", State(true, false, 2, 0, false), THealth::Working, QColor(0x2E, 0xA0, 0x43),
         QStringLiteral("Telegram: работает")},
        {"retrying after a 429", State(true, false, 4, 1, false), THealth::Retrying, QColor(0xE0, 0x9B, 0x00),
         QStringLiteral("Telegram: повторная отправка, ждут 4")},
        {"failing", State(true, false, 12, 3, true), THealth::Failing, QColor(0xC0, 0x00, 0x00),
         QStringLiteral("Telegram: нет связи с 05:57, ждут 12")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthOf(c.State), c.Health) << c.Name;
        EXPECT_EQ(HealthColor(HealthOf(c.State)), c.Color) << c.Name;
        EXPECT_EQ(ChannelTrayLine(QStringLiteral("Telegram"), c.State), c.TrayLine) << c.Name;
        // The expectation is the rule itself rather than a column: every health except Off and
        // Working warns, which covers OffWaiting, Starting, Retrying and Failing.
        EXPECT_EQ(HealthWarns(c.Health), c.Health != THealth::Off && c.Health != THealth::Working) << c.Name;
    }
}

TEST(ChannelHealth, TextsCountWhatWentWhatWaitsAndWhatWasGivenUp)
{
    // Only these three figures are set and the rest stay at their defaults. The balance is never
    // set before the first SMS check, so it prints as a dash.
    TChannelFigures figures;
    figures.Delivery.Delivered = 17;
    figures.Delivery.Waiting = 2;
    figures.Delivery.GivenUp = 1;
    EXPECT_EQ(TgStatusText(figures), QStringLiteral("Telegram: отправлено 17, ждут 2, не доставлено 1"));
    EXPECT_EQ(SmsStatusText(figures),
              QStringLiteral("SMS: отправлено 17, ждут 2, не доставлено 1, баланс —"));
    // The balance is kept as text, so 123.40 keeps its trailing zero instead of being reformatted
    // as a number.
    figures.Balance = QStringLiteral("123.40"); // as the gateway wrote it
    EXPECT_EQ(SmsStatusText(figures),
              QStringLiteral("SMS: отправлено 17, ждут 2, не доставлено 1, баланс 123.40"));
}

TEST(ChannelHealth, ToolTipNamesTheLastFailureAndTheBalanceTime)
{
    // Twelve waiting and three retrying, failing since 05:57. The first check uses a separate
    // working state with no recorded failure, whose second line says there were no errors.
    TChannelState state = State(true, false, 12, 3, true);
    EXPECT_EQ(ChannelToolTip(QStringLiteral("SMS"), State(true, false, 0, 0, false)),
              QStringLiteral("SMS: работает\nОшибок не было"));
    state.Figures.Delivery.LastFailure = QStringLiteral("Couldn't connect to server");
    state.Figures.Delivery.LastFailureAt = QDateTime(QDate(2026, 3, 2), QTime(6, 4));
    state.Figures.Balance = QStringLiteral("250.75");
    state.Figures.BalanceAt = QDateTime(QDate(2026, 3, 2), QTime(5, 30));
    // The tooltip's lines: the tray line for the state, then the last failure with its own time
    // (06:04), then the balance with the time it was read (05:30).
    EXPECT_EQ(ChannelToolTip(QStringLiteral("SMS"), state),
              QStringLiteral("SMS: нет связи с 05:57, ждут 12\n"
                             "Последняя ошибка (06:04): Couldn't connect to server\n"
                             "Баланс на 05:30: 250.75"));
}

} // namespace
