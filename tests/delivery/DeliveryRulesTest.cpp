#include "delivery/DeliveryRules.h"
#include "delivery/RateWindow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A send that was answered at once.
void Sent(TRateWindow& window, TClock::time_point at)
{
    window.Record(at);
    window.Settle(at, at);
}

struct TPaceCase {
    const char* Name;
    TRateLimit Limit;
    std::vector<int> SentAtMs; // sends already made, in ms from the start
    int AskAtMs;               // when the next send is asked for
    int ExpectedMs;            // when it may go
};

// The pacer against hand-counted windows: a burst up to the count goes at once, the next send
// waits for the oldest of the window to leave, and a window never holds more than the count.
TEST(RateWindow, NextSendStaysWithinTheWindow)
{
    const std::vector<TPaceCase> cases{
        {"unlimited", {0, 1000ms}, {0, 0, 0, 0}, 0, 0},
        {"first send", {30, 1000ms}, {}, 5, 5},
        {"burst within the count", {3, 3000ms}, {0, 0}, 0, 0},
        {"count reached: wait for the oldest", {3, 3000ms}, {0, 10, 20}, 30, 3000},
        {"oldest has left", {3, 3000ms}, {0, 10, 20}, 3001, 3001},
        {"second oldest decides after one left", {3, 3000ms}, {0, 10, 20, 3000}, 3001, 3010},
        {"group: 20 a minute", {20, 60000ms}, std::vector<int>(20, 100), 500, 60100},
        {"bot: 30 a second", {30, 1000ms}, std::vector<int>(30, 0), 999, 1000},
    };
    for (const TPaceCase& c : cases) {
        const TClock::time_point start{};
        TRateWindow window(c.Limit);
        for (const int at : c.SentAtMs)
            Sent(window, start + std::chrono::milliseconds(at));
        const auto next = window.NextFree(start + std::chrono::milliseconds(c.AskAtMs));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(next - start).count(), c.ExpectedMs)
            << c.Name;
    }
}

TEST(RateWindow, MarginAndHoldPushTheNextSend)
{
    const TClock::time_point start{};
    TRateWindow window({1, 1000ms}, 50ms);
    Sent(window, start);
    EXPECT_EQ(window.NextFree(start + 10ms), start + 1050ms);
    window.HoldUntil(start + 5000ms);
    EXPECT_EQ(window.NextFree(start + 2000ms), start + 5000ms);
    EXPECT_FALSE(window.Idle(start + 4999ms));
    EXPECT_TRUE(window.Idle(start + 5000ms));
}

// A send under way may be counted by the service at any moment until its answer: it holds its
// place in the window until then, counts from its end afterwards, and not at all when it never
// reached the service.
TEST(RateWindow, SendsUnderWayCountUntilTheirEnd)
{
    const TClock::time_point start{};
    TRateWindow window({2, 1000ms});
    window.Record(start);
    window.Record(start + 10ms);
    EXPECT_EQ(window.NextFree(start + 20ms), TClock::time_point::max()) << "both still under way";
    window.Settle(start, start + 400ms); // the first took 400 ms to answer
    EXPECT_EQ(window.NextFree(start + 20ms), start + 1400ms) << "the first now counts from its end";
    window.Settle(start + 10ms, start + 300ms);
    EXPECT_EQ(window.NextFree(start + 500ms), start + 1300ms);
    window.Record(start + 1300ms);
    window.Cancel(start + 1300ms); // refused connection: it never counted
    EXPECT_EQ(window.NextFree(start + 1300ms), start + 1300ms);
}

// Sending every time the pacer allows never puts more than the count into any window.
TEST(RateWindow, NoWindowEverHoldsMoreThanTheCount)
{
    const TRateLimit limit{20, 60000ms};
    TRateWindow window(limit);
    std::vector<TClock::time_point> sent;
    TClock::time_point now{};
    for (int i = 0; i < 100; ++i) {
        now = window.NextFree(now + 7ms);
        Sent(window, now);
        sent.push_back(now);
    }
    for (std::size_t i = 0; i + std::size_t(limit.Count) < sent.size(); ++i)
        EXPECT_GE(sent[i + std::size_t(limit.Count)] - sent[i], limit.Window) << i;
}

struct TRuleCase {
    const char* Name;
    TDeliveryAttempt Attempt;
    int AgeMs;    // of the message when the attempt ended
    int Failures; // in a row, this one included
    TDeliveryStep::TKind Expected;
    int RetryInMs; // Retry: when, from the end of the attempt
};

TDeliveryAttempt Attempt(TDeliveryAttempt::TKind kind, std::chrono::milliseconds wait = 0ms)
{
    TDeliveryAttempt attempt = TDeliveryAttempt::Of(kind, QStringLiteral("why"));
    attempt.Wait = wait;
    return attempt;
}

TEST(DeliveryRules, WhatBecomesOfAMessageAfterAnAttempt)
{
    using K = TDeliveryAttempt::TKind;
    using S = TDeliveryStep::TKind;
    TDeliveryRules rules;
    rules.MaxAge = 600000ms;
    rules.FirstBackoff = 1000ms;
    rules.MaxBackoff = 60000ms;
    const std::vector<TRuleCase> cases{
        {"sent", TDeliveryAttempt::Sent(), 10, 0, S::Delivered, 0},
        {"refused at once", Attempt(K::Refused), 10, 1, S::GiveUp, 0},
        {"maybe delivered: not repeated", Attempt(K::Uncertain), 10, 1, S::GiveUp, 0},
        {"stop: kept", Attempt(K::Aborted), 10, 0, S::Keep, 0},
        {"unreached, first failure", Attempt(K::Unreached), 10, 1, S::Retry, 1000},
        {"unreached, third failure doubles twice", Attempt(K::Unreached), 10, 3, S::Retry, 4000},
        {"backoff is capped", Attempt(K::Unreached), 10, 20, S::Retry, 60000},
        {"429 waits what it asks", Attempt(K::RetryAfter, 7000ms), 10, 1, S::Retry, 7000},
        {"429 past the maximum age ends at it", Attempt(K::RetryAfter, 3600000ms), 10, 1, S::Retry, 599990},
        // Left to its queue, which gives it up with the others of its recipient that expire with it.
        {"older than the maximum age", Attempt(K::Unreached), 600000, 5, S::Retry, 0},
        {"429 older than the maximum age", Attempt(K::RetryAfter, 7000ms), 600500, 5, S::Retry, -500},
    };
    for (const TRuleCase& c : cases) {
        const TClock::time_point now = TClock::time_point{} + 1h;
        const TClock::time_point accepted = now - std::chrono::milliseconds(c.AgeMs);
        const TDeliveryStep step = rules.Decide(c.Attempt, accepted, now, c.Failures);
        EXPECT_EQ(step.Kind, c.Expected) << c.Name;
        if (c.Expected == S::Retry) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(step.At - now).count(),
                      c.RetryInMs)
                << c.Name;
        }
    }
}

} // namespace
