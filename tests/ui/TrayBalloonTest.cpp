/*
 * Tests TTrayBalloon::Next. Given each channel's failing flag at the clock's current time, Next
 * returns the balloon due now or nothing. A change is announced at most once a minute, and a
 * change inside the quiet minute waits for its end. An outage undone before it could be announced
 * is never shown. Changes of two channels are joined by a newline into one balloon.
 */
#include "ui/TrayBalloon.h"

#include "tests/fakes/ManualClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Steps of a day in the notification area: the clock moves, the channels stand as given, and a
// balloon is due or not.
TEST(TrayBalloon, OnceWhenAChannelFailsAndOnceWhenItRecoversAtMostOnceAMinute)
{
    struct TStep {
        // After is measured from the previous step. In the fourth case the steps fall at 0, 20,
        // 59, 60 and 120 s, so the recovery seen at 20 s is announced at 60 s.
        std::chrono::seconds After;
        bool TgFailing;
        bool SmsFailing;
        std::optional<QString> Balloon;
    };
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
    } cases[]{
        {"working at start: nothing to say", {{0s, false, false, std::nullopt}}},
        {"failing at start",
         {{0s, true, false, QStringLiteral("Telegram: нет связи")}, {1s, true, false, std::nullopt}}},
        {"an outage and its end, a minute apart",
         {{0s, false, false, std::nullopt},
          {5s, true, false, QStringLiteral("Telegram: нет связи")},
          {10s, true, false, std::nullopt},
          {60s, false, false, QStringLiteral("Telegram: связь восстановлена")}}},
        {"a recovery inside the quiet minute waits for its end",
         {{0s, true, false, QStringLiteral("Telegram: нет связи")},
          {20s, false, false, std::nullopt},
          {39s, false, false, std::nullopt},
          {1s, false, false, QStringLiteral("Telegram: связь восстановлена")},
          {60s, false, false, std::nullopt}}},
        {"an outage undone inside the quiet minute is never announced",
         {{0s, false, true, QStringLiteral("SMS: нет связи")},
          {10s, false, false, std::nullopt},
          {10s, false, true, std::nullopt},
          {50s, false, true, std::nullopt}}},
        {"both channels in one balloon",
         {{0s, true, false, QStringLiteral("Telegram: нет связи")},
          {30s, false, true, std::nullopt},
          {30s, false, true, QStringLiteral("Telegram: связь восстановлена\nSMS: нет связи")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TManualClock clock;
        // A new clock and balloon for each case, so a channel that works at the first step has
        // nothing to announce.
        TTrayBalloon balloon(clock);
        int index = 0;
        for (const TStep& step : c.Steps) {
            // The clock moves before Next is asked, so each answer reflects the step's time.
            clock.Advance(step.After);
            EXPECT_EQ(balloon.Next({{QStringLiteral("Telegram"), step.TgFailing},
                                    {QStringLiteral("SMS"), step.SmsFailing}}),
                      step.Balloon)
                << "step " << index;
            ++index;
        }
    }
}

} // namespace
