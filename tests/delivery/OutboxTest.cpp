#include "delivery/Outbox.h"

#include "tests/fakes/AdvanceUntil.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryJournal.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TKind = TDeliveryAttempt::TKind;

// Limits for conditions that come within milliseconds on an idle machine; they must hold on a
// loaded one under a sanitizer, which is many times slower.
constexpr auto kGenerous = kGenerousWait;

// A service played by the test: each key answers from its script (then Sent), every attempt (with
// the time on the test's clock) and every report is recorded, and the number of attempts under way
// at once is watched.
class TScriptedService {
public:
    explicit TScriptedService(const IClock& clock)
        : FClock(clock)
    {
    }

    void Script(const QString& key, std::vector<TDeliveryAttempt> answers)
    {
        std::lock_guard lock(FLock);
        FScripts[key] = std::move(answers);
    }
    // Attempts wait until released (or aborted).
    void Hold(bool hold)
    {
        {
            std::lock_guard lock(FLock);
            FHeld = hold;
        }
        FChanged.notify_all();
    }

    TOutbox::THooks Hooks()
    {
        TOutbox::THooks hooks;
        hooks.Send = [this](const TOutboxMessage& message, const THttpAbort& abort) {
            return Send(message, abort);
        };
        hooks.Delivered = [this](const TOutboxMessage& message) {
            Note(FDelivered, message.Key, message.Text);
        };
        hooks.GivenUp = [this](const TOutboxMessage& message, const TOutboxGiveUp& giveUp) {
            {
                std::lock_guard lock(FLock);
                FGiveUps.push_back(giveUp);
            }
            Note(FGivenUp, message.Key, message.Text); // last: it wakes the waits for a settled message
        };
        hooks.ExpiredTogether = [this](const std::vector<TOutboxMessage>& messages,
                                       const TOutboxGiveUp& giveUp) {
            {
                std::lock_guard lock(FLock);
                FGiveUps.push_back(giveUp);
                FExpiredTogether.push_back(messages.size());
                for (auto it = messages.begin(); it + 1 != messages.end(); ++it)
                    FGivenUp[it->Key].push_back(it->Text);
            }
            Note(FGivenUp, messages.back().Key, messages.back().Text);
        };
        hooks.Dropped = [this](std::size_t count) {
            std::lock_guard lock(FLock);
            FDropReports.push_back(count);
        };
        hooks.Health = [this](bool failing, const TDeliveryAttempt&) {
            std::lock_guard lock(FLock);
            FHealth.push_back(failing);
        };
        return hooks;
    }

    bool WaitSettled(std::size_t count, std::chrono::milliseconds timeout = kGenerous)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return Settled() >= count; });
    }
    // The same for messages that wait on the clock (retries, maximum ages): it moves the clock
    // on by `step` until they are settled.
    bool AdvanceUntilSettled(TManualClock& clock, std::size_t count, std::chrono::milliseconds step)
    {
        return AdvanceUntil(
            clock,
            [&] {
                std::lock_guard lock(FLock);
                return Settled() >= count;
            },
            step);
    }

    std::map<QString, std::vector<QString>> Delivered() const { return Copy(FDelivered); }
    std::map<QString, std::vector<QString>> GivenUp() const { return Copy(FGivenUp); }
    std::vector<TOutboxGiveUp> GiveUps() const { return Copy(FGiveUps); }
    std::vector<std::size_t> DropReports() const { return Copy(FDropReports); }
    std::vector<bool> Health() const { return Copy(FHealth); }
    std::map<QString, int> Attempts() const { return Copy(FAttempts); }
    // The texts of the sends, as the service got them (joined ones included).
    std::map<QString, std::vector<QString>> Sent() const { return Copy(FSent); }
    // The sizes of the groups given up together, in order.
    std::vector<std::size_t> ExpiredTogether() const { return Copy(FExpiredTogether); }
    std::vector<IClock::TTimePoint> AttemptTimes() const { return Copy(FAttemptTimes); }
    int MaxInFlight() const { return FMaxInFlight; }
    std::size_t InFlight() const { return Copy(FInFlightKeys).size(); }
    bool OneAtATimePerKey() const { return !FKeyOverlap; }

private:
    TDeliveryAttempt Send(const TOutboxMessage& message, const THttpAbort& abort)
    {
        TDeliveryAttempt answer = TDeliveryAttempt::Sent();
        {
            std::unique_lock lock(FLock);
            ++FAttempts[message.Key];
            FSent[message.Key].push_back(message.Text);
            FAttemptTimes.push_back(FClock.Now());
            if (!FInFlightKeys.insert(message.Key).second)
                FKeyOverlap = true;
            FMaxInFlight = std::max(FMaxInFlight.load(), int(FInFlightKeys.size()));
            auto& script = FScripts[message.Key];
            if (!script.empty()) {
                answer = script.front();
                script.erase(script.begin());
            }
            while (FHeld && !abort.Aborted())
                FChanged.wait_for(lock, 10ms);
        }
        std::lock_guard lock(FLock);
        FInFlightKeys.erase(message.Key);
        if (abort.Aborted())
            return TDeliveryAttempt::Of(TKind::Aborted, QStringLiteral("aborted"));
        return answer;
    }
    void Note(std::map<QString, std::vector<QString>>& into, const QString& key, const QString& text)
    {
        {
            std::lock_guard lock(FLock);
            into[key].push_back(text);
        }
        FChanged.notify_all();
    }
    std::size_t Settled() const
    {
        std::size_t count = 0;
        for (const auto& [key, texts] : FDelivered)
            count += texts.size();
        for (const auto& [key, texts] : FGivenUp)
            count += texts.size();
        return count;
    }
    template <typename T>
    T Copy(const T& value) const
    {
        std::lock_guard lock(FLock);
        return value;
    }

    const IClock& FClock;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::map<QString, std::vector<TDeliveryAttempt>> FScripts;
    std::map<QString, std::vector<QString>> FDelivered;
    std::map<QString, std::vector<QString>> FGivenUp;
    std::vector<TOutboxGiveUp> FGiveUps;
    std::vector<std::size_t> FDropReports;
    std::vector<bool> FHealth;
    std::map<QString, int> FAttempts;
    std::map<QString, std::vector<QString>> FSent;
    std::vector<std::size_t> FExpiredTogether;
    std::vector<IClock::TTimePoint> FAttemptTimes;
    std::set<QString> FInFlightKeys;
    std::atomic<int> FMaxInFlight{0};
    bool FKeyOverlap = false;
    bool FHeld = false;
};

TOutbox::TOptions FastOptions()
{
    TOutbox::TOptions options;
    options.MaxInFlight = 4;
    options.Rules.MaxAge = 400ms;
    options.Rules.FirstBackoff = 10ms;
    options.Rules.MaxBackoff = 40ms;
    options.DropReportInterval = 50ms;
    return options;
}

std::vector<QString> Numbered(int count)
{
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(QString::number(i));
    return texts;
}

TDeliveryAttempt Answer(TKind kind, std::chrono::milliseconds wait = 0ms)
{
    TDeliveryAttempt attempt = TDeliveryAttempt::Of(kind, QStringLiteral("HTTP 502 Bad Gateway"));
    attempt.Wait = wait;
    return attempt;
}

// Stops the outbox on another thread; what it left, or nullopt when the stop did not come back
// without the clock moving (it waited for its drain limit, which then releases it).
std::optional<std::size_t> StopWithoutTimePassing(TOutbox& outbox, TManualClock& clock,
                                                  std::chrono::milliseconds drainLimit)
{
    auto stopped = std::async(std::launch::async, [&] { return outbox.Stop(clock.Now() + drainLimit); });
    const bool inTime = WaitUntil([&] { return stopped.wait_for(0ms) == std::future_status::ready; });
    if (!inTime)
        clock.Advance(drainLimit);
    const std::size_t left = stopped.get();
    return inTime ? std::optional<std::size_t>(left) : std::nullopt;
}

TEST(Outbox, EachRecipientInOrderRecipientsConcurrently)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Hold(true); // the first attempts wait until all four recipients are under way at once
    // A recipient that fails twice before it takes its first message holds its own later
    // messages, not the others'.
    service.Script(QStringLiteral("b"), {Answer(TKind::Unreached), Answer(TKind::Unreached)});
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 1h; // however slow the machine, nothing expires here
    TOutbox outbox(options, service.Hooks(), clock);
    const std::vector<QString> keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("d")};
    for (const QString& text : Numbered(20))
        for (const QString& key : keys)
            ASSERT_TRUE(outbox.Post(key, text));
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == keys.size(); }));
    service.Hold(false);
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 80, 5ms)); // b's two pauses
    for (const QString& key : keys)
        EXPECT_EQ(service.Delivered()[key], Numbered(20)) << key.toStdString();
    EXPECT_EQ(service.Attempts()[QStringLiteral("b")], 22);
    EXPECT_TRUE(service.OneAtATimePerKey());
    EXPECT_GT(service.MaxInFlight(), 1);
    EXPECT_EQ(outbox.Stop(clock.Now() + 1s), 0u);
}

struct TFailureCase {
    const char* Name;
    std::vector<TDeliveryAttempt> Answers; // the first answers to the first message
    int ExpectedAttempts;
    TOutboxGiveUp::TWhy ExpectedWhy;
};

// A message the service does not take is given up once, with its reason, after the attempts
// the rules allow; the recipient's next message is served normally afterwards.
TEST(Outbox, GivenUpOnceAfterTheAttemptsTheRulesAllow)
{
    const std::vector<TFailureCase> cases{
        {"refusal: no retry", {Answer(TKind::Refused)}, 1, TOutboxGiveUp::TWhy::Refused},
        {"maybe delivered: no repetition", {Answer(TKind::Uncertain)}, 1, TOutboxGiveUp::TWhy::Uncertain},
        {"unreached until the maximum age", std::vector<TDeliveryAttempt>(1000, Answer(TKind::Unreached)), -1,
         TOutboxGiveUp::TWhy::Expired},
        {"429 longer than the maximum age",
         {Answer(TKind::RetryAfter, 3600s)},
         1,
         TOutboxGiveUp::TWhy::Expired},
    };
    for (const TFailureCase& c : cases) {
        TManualClock clock;
        TScriptedService service(clock);
        service.Script(QStringLiteral("a"), c.Answers);
        const auto start = clock.Now();
        {
            TOutbox outbox(FastOptions(), service.Hooks(), clock);
            outbox.Post(QStringLiteral("a"), QStringLiteral("first"));
            ASSERT_TRUE(service.AdvanceUntilSettled(clock, 1, 20ms)) << c.Name;
            if (c.Answers.size() < 10)
                service.Script(QStringLiteral("a"), {}); // the next message goes through
            outbox.Post(QStringLiteral("a"), QStringLiteral("second"));
            if (c.Answers.size() < 10) {
                ASSERT_TRUE(service.WaitSettled(2)) << c.Name;
            }
        }
        const auto given = service.GiveUps();
        ASSERT_EQ(given.size(), 1u) << c.Name;
        EXPECT_EQ(given[0].Why, c.ExpectedWhy) << c.Name;
        EXPECT_EQ(given[0].Reason, QStringLiteral("HTTP 502 Bad Gateway")) << c.Name;
        EXPECT_EQ(service.GivenUp()[QStringLiteral("a")], std::vector<QString>{QStringLiteral("first")})
            << c.Name;
        if (c.ExpectedAttempts > 0) {
            EXPECT_EQ(service.Attempts()[QStringLiteral("a")], c.ExpectedAttempts + 1) << c.Name;
            EXPECT_EQ(service.Delivered()[QStringLiteral("a")],
                      std::vector<QString>{QStringLiteral("second")})
                << c.Name;
        } else {
            EXPECT_GE(given[0].Age, 400ms) << c.Name;
            EXPECT_GT(service.Attempts()[QStringLiteral("a")], 3) << c.Name;
        }
        if (c.ExpectedWhy == TOutboxGiveUp::TWhy::Expired) {
            EXPECT_GE(clock.Now() - start, 400ms) << c.Name;
        }
    }
}

// A message whose event came long ago (it waited for the database first) gets no fresh
// allowance: its age counts from the event, so it is given up without a try.
TEST(Outbox, AgeCountsFromTheEventNotFromThePost)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("a"), std::vector<TDeliveryAttempt>(1000, Answer(TKind::Unreached)));
    TOutbox outbox(FastOptions(), service.Hooks(), clock);
    outbox.Post(QStringLiteral("a"), QStringLiteral("old"), QString(), clock.Now() - 1h);
    ASSERT_TRUE(service.WaitSettled(1));
    const auto given = service.GiveUps();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].Why, TOutboxGiveUp::TWhy::Expired);
    EXPECT_GE(given[0].Age, 1h);
    EXPECT_EQ(service.Attempts()[QStringLiteral("a")], 0);
}

TEST(Outbox, A429HoldsItsRecipientOnly)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("slow"), {Answer(TKind::RetryAfter, 3600s)});
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 1h;
    options.OverallHoldCap = 20ms;
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("slow"), QStringLiteral("0"));
    outbox.Post(QStringLiteral("slow"), QStringLiteral("1"));
    for (const QString& text : Numbered(10))
        outbox.Post(QStringLiteral("other"), text);
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 10, 5ms)); // the 429 holds everyone for 20 ms
    EXPECT_EQ(service.Delivered()[QStringLiteral("other")], Numbered(10));
    EXPECT_TRUE(service.Delivered()[QStringLiteral("slow")].empty());
    // A message leaves the outbox just after its report.
    EXPECT_TRUE(WaitUntil([&] { return outbox.Pending() <= 2; }));
    EXPECT_EQ(outbox.Pending(), 2u);
    // The stop waits neither the hour for the held recipient nor its time to drain.
    EXPECT_EQ(StopWithoutTimePassing(outbox, clock, 20s), std::optional<std::size_t>(2));
}

// A 429 also holds the whole outbox for a moment (OverallHoldCap); a stop that comes within that
// moment, with the only recipient held for an hour, has nothing to wait for and leaves at once.
TEST(Outbox, AStopWithinTheOverallHoldDoesNotWaitItOut)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("slow"), {Answer(TKind::RetryAfter, 3600s)});
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 2h;
    options.OverallHoldCap = 1s;
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("slow"), QStringLiteral("0"));
    ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 1; }));
    EXPECT_EQ(StopWithoutTimePassing(outbox, clock, 20s), std::optional<std::size_t>(1));
}

TEST(Outbox, BeyondTheBoundTheOldestAreDroppedAndCounted)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Hold(true);
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 1;
    options.Capacity = 10;
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("a"), QStringLiteral("under way"));
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; })); // the worker has taken it
    for (const QString& text : Numbered(25))
        outbox.Post(QStringLiteral("a"), text);
    EXPECT_EQ(outbox.Pending(), 10u);
    service.Hold(false);
    ASSERT_TRUE(service.WaitSettled(10));
    std::vector<QString> expected{QStringLiteral("under way")};
    for (int i = 16; i < 25; ++i)
        expected.push_back(QString::number(i));
    EXPECT_EQ(service.Delivered()[QStringLiteral("a")], expected);
    outbox.Stop(clock.Now());
    std::size_t dropped = 0;
    for (const std::size_t count : service.DropReports())
        dropped += count;
    EXPECT_EQ(dropped, 16u);
    EXPECT_LT(service.DropReports().size(), 16u) << "drops are reported together, not one by one";
    EXPECT_EQ(outbox.Figures().GivenUp, 16u) << "a dropped message was not delivered either";
    EXPECT_EQ(outbox.Figures().Delivered, 10u);
}

TEST(Outbox, StopInterruptsWhatIsUnderWayAndCountsTheRest)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Hold(true); // a service that takes the request and never answers
    TOutbox outbox(FastOptions(), service.Hooks(), clock);
    for (const QString& text : Numbered(5)) {
        outbox.Post(QStringLiteral("a"), text);
        outbox.Post(QStringLiteral("b"), text);
    }
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 2; }));
    auto stopped = std::async(std::launch::async, [&] { return outbox.Stop(clock.Now() + 200ms); });
    // The stop drains until its limit: it waits on the clock while the two attempts hang. The
    // other workers, with nothing they could try before the limit, have left.
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; }));
    EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
    clock.Advance(200ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stopped.get(), 10u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the hanging attempts are aborted";
    EXPECT_FALSE(outbox.Post(QStringLiteral("a"), QStringLiteral("late")));
    EXPECT_TRUE(service.Delivered().empty());
    EXPECT_TRUE(service.GivenUp().empty());
}

TEST(Outbox, ServiceHealthIsReportedOnceEachWay)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("a"),
                   {Answer(TKind::Unreached), Answer(TKind::Unreached), Answer(TKind::Unreached)});
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 1;
    options.Rules.MaxAge = 1h;
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("a"), QStringLiteral("0"));
    outbox.Post(QStringLiteral("a"), QStringLiteral("1"));
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 2, 5ms));
    EXPECT_EQ(service.Health(), (std::vector<bool>{true, false}));
}

// A message given up because it may have arrived leaves the service failing with nothing more
// to try; an answer to the channel's other requests (the bot's poll) says it works again. While a
// message waits for its retry, that message's next try decides instead.
TEST(Outbox, AnAnswerOutsideTheOutboxEndsAFailureWithNothingLeftToTry)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("retrying"), {Answer(TKind::Unreached)});
    service.Script(QStringLiteral("uncertain"), {Answer(TKind::Uncertain)});
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 1;
    options.Rules.MaxAge = 10h;
    options.Rules.FirstBackoff = 1h; // the retry waits for the test to move the clock
    options.Rules.MaxBackoff = 1h;
    std::atomic<int> announced{0};
    TOutbox::THooks hooks = service.Hooks();
    hooks.FiguresChanged = [&] { ++announced; };
    TOutbox outbox(options, hooks, clock);

    outbox.Post(QStringLiteral("retrying"), QStringLiteral("1"));
    ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 1; }));
    outbox.ServiceAnswered();
    EXPECT_TRUE(outbox.Figures().Failing) << "a message waits for its retry";
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; }));
    clock.Advance(1h);
    ASSERT_TRUE(service.WaitSettled(1));
    ASSERT_TRUE(WaitUntil([&] { return !outbox.Figures().Failing; }));

    outbox.Post(QStringLiteral("uncertain"), QStringLiteral("2"));
    ASSERT_TRUE(service.WaitSettled(2));
    ASSERT_TRUE(WaitUntil([&] { return outbox.Figures().Waiting == 0; }));
    EXPECT_TRUE(outbox.Figures().Failing);
    const int before = announced;
    outbox.ServiceAnswered();
    const TDeliveryFigures figures = outbox.Figures();
    EXPECT_FALSE(figures.Failing);
    EXPECT_TRUE(figures.FailingSince.isNull());
    EXPECT_GT(announced, before);
    outbox.ServiceAnswered(); // said once
    EXPECT_EQ(service.Health(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(service.GivenUp().at(QStringLiteral("uncertain")), std::vector<QString>{QStringLiteral("2")});
}

// The figures the operator reads: what went, what was given up, what waits, and whether the
// service fails now and since when. Every change is announced, so a view need not poll.
TEST(Outbox, FiguresFollowSendsRetriesAndGiveUps)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("refused"),
                   {TDeliveryAttempt::Of(TKind::Refused, QStringLiteral("Bad Request: chat not found"))});
    service.Script(QStringLiteral("flaky"), {Answer(TKind::Unreached), Answer(TKind::Unreached)});
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 1;
    options.Rules.MaxAge = 10h;
    options.Rules.FirstBackoff = 1h; // the retries wait for the test to move the clock
    options.Rules.MaxBackoff = 1h;
    std::atomic<int> announced{0};
    TOutbox::THooks hooks = service.Hooks();
    hooks.FiguresChanged = [&] { ++announced; };
    TOutbox outbox(options, hooks, clock);

    outbox.Post(QStringLiteral("ok"), QStringLiteral("1"));
    outbox.Post(QStringLiteral("ok"), QStringLiteral("2"));
    outbox.Post(QStringLiteral("refused"), QStringLiteral("3"));
    ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return announced >= 6; })) << "each post and each attempt";
    TDeliveryFigures figures = outbox.Figures();
    EXPECT_EQ(figures.Delivered, 2u);
    EXPECT_EQ(figures.GivenUp, 1u);
    EXPECT_EQ(figures.Waiting, 0u);
    EXPECT_FALSE(figures.Failing) << "a refusal comes from a service that works";
    EXPECT_EQ(figures.LastFailure, QStringLiteral("Bad Request: chat not found"));
    EXPECT_EQ(figures.LastFailureAt, clock.WallNow());

    const QDateTime outageStart = clock.WallNow();
    outbox.Post(QStringLiteral("flaky"), QStringLiteral("4"));
    ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 4; }));
    figures = outbox.Figures();
    EXPECT_EQ(figures.Waiting, 1u);
    EXPECT_EQ(figures.Retrying, 1u);
    EXPECT_TRUE(figures.Failing);
    EXPECT_EQ(figures.FailingSince, outageStart);
    EXPECT_EQ(figures.LastFailure, QStringLiteral("HTTP 502 Bad Gateway"));

    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; }));
    clock.Advance(1h); // the second attempt fails too: the outage goes on since its start
    ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 5; }));
    figures = outbox.Figures();
    EXPECT_TRUE(figures.Failing);
    EXPECT_EQ(figures.FailingSince, outageStart);
    EXPECT_EQ(figures.LastFailureAt, outageStart.addSecs(3600));

    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 4, 1h));
    ASSERT_TRUE(WaitUntil([&] { return outbox.Figures().Delivered == 3u; }));
    figures = outbox.Figures();
    EXPECT_EQ(figures.GivenUp, 1u);
    EXPECT_EQ(figures.Waiting, 0u);
    EXPECT_EQ(figures.Retrying, 0u);
    EXPECT_FALSE(figures.Failing);
    EXPECT_TRUE(figures.FailingSince.isNull());
    EXPECT_EQ(figures.LastFailure, QStringLiteral("HTTP 502 Bad Gateway"))
        << "the tooltip keeps the last one";
}

// A recipient's next try comes no sooner than its pause: the back-off after each failure in a
// row (10 ms, then 20 ms), or what a 429 asked for.
TEST(Outbox, RetriesWaitTheirPauseOnTheClock)
{
    TManualClock clock;
    TScriptedService service(clock);
    service.Script(QStringLiteral("a"),
                   {Answer(TKind::Unreached), Answer(TKind::Unreached), Answer(TKind::RetryAfter, 300ms)});
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 1h;
    options.OverallHoldCap = 100ms;
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("a"), QStringLiteral("0"));
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 1, 10ms));
    const std::vector<IClock::TTimePoint> times = service.AttemptTimes();
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GE(times[1] - times[0], 10ms);
    EXPECT_GE(times[2] - times[1], 20ms);
    EXPECT_GE(times[3] - times[2], 300ms);
    EXPECT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 4; }));
}

// The journal follows each message from its post to its settlement: begun (and on disk) before
// the request goes out, undone when the request did not reach the service, settled once delivered
// or given up, so that after a crash nothing is lost and nothing the service may have is resent.
TEST(OutboxJournal, FollowsEachMessageFromPostToSettlement)
{
    struct TCase {
        const char* Name;
        std::vector<TDeliveryAttempt> Answers;
        std::vector<std::string> Calls;
    };
    const std::vector<TCase> cases{
        {"sent", {}, {"AddMessage", "Begin", "Settle"}},
        {"unreached, then sent",
         {Answer(TKind::Unreached)},
         {"AddMessage", "Begin", "Unbegin", "Begin", "Settle"}},
        {"429, then sent",
         {Answer(TKind::RetryAfter, 10ms)},
         {"AddMessage", "Begin", "Unbegin", "Begin", "Settle"}},
        {"refused", {Answer(TKind::Refused)}, {"AddMessage", "Begin", "Settle"}},
        {"maybe delivered", {Answer(TKind::Uncertain)}, {"AddMessage", "Begin", "Settle"}},
    };
    for (const TCase& c : cases) {
        TManualClock clock;
        TMemoryJournal journal;
        TScriptedService service(clock);
        service.Script(QStringLiteral("a"), c.Answers);
        TOutbox::TOptions options = FastOptions();
        options.Rules.MaxAge = 1h;
        options.OverallHoldCap = 10ms;
        options.Journal = &journal;
        options.JournalChannel = QString::fromLatin1(IJournal::kChannelTelegram);
        TOutbox::THooks hooks = service.Hooks();
        std::vector<bool> begunAtSend;
        hooks.Send = [&, send = hooks.Send](const TOutboxMessage& message, const THttpAbort& abort) {
            begunAtSend.push_back(journal.Messages().at(message.JournalId).Begun);
            return send(message, abort);
        };
        TOutbox outbox(options, hooks, clock);
        ASSERT_TRUE(outbox.Post(QStringLiteral("a"), QStringLiteral("text"), QStringLiteral("note"),
                                std::nullopt, 7));
        ASSERT_TRUE(service.AdvanceUntilSettled(clock, 1, 10ms)) << c.Name;
        ASSERT_TRUE(WaitUntil([&] { return journal.Messages().empty(); })) << c.Name;
        std::vector<std::string> calls;
        for (const TMemoryJournal::TCall& call : journal.Calls()) {
            calls.push_back(call.What);
            EXPECT_EQ(call.Ids, std::vector<IJournal::TId>{1}) << c.Name;
        }
        EXPECT_EQ(calls, c.Calls) << c.Name;
        EXPECT_EQ(begunAtSend, std::vector<bool>(begunAtSend.size(), true)) << c.Name;
    }
}

TEST(OutboxJournal, KeepsWhatItsOwnPostSays)
{
    TManualClock clock;
    TMemoryJournal journal;
    TScriptedService service(clock);
    service.Hold(true);
    TOutbox::TOptions options = FastOptions();
    options.Journal = &journal;
    options.JournalChannel = QString::fromLatin1(IJournal::kChannelSms);
    options.Rules.MaxAge = 1h; // two seconds old is young: it waits, journalled, instead of expiring
    TOutbox outbox(options, service.Hooks(), clock);
    const auto since = clock.Now() - 2s;
    ASSERT_TRUE(
        outbox.Post(QStringLiteral("79001234567"), QStringLiteral("text"), QStringLiteral("note"), since, 7));
    const IJournal::TMessage kept = journal.Messages().at(1);
    EXPECT_EQ(kept.Channel, QStringLiteral("sms"));
    EXPECT_EQ(kept.Key, QStringLiteral("79001234567"));
    EXPECT_EQ(kept.Text, QStringLiteral("text"));
    EXPECT_EQ(kept.Note, QStringLiteral("note"));
    EXPECT_EQ(kept.Since, clock.WallNow().addSecs(-2)) << "the age counts from the event";
    EXPECT_EQ(kept.Event, 7u);
    service.Hold(false);
}

// A stop leaves what it could not deliver in the journal for the next start; a request it cut
// off stays begun (it may have arrived); a message the full outbox dropped is settled.
TEST(OutboxJournal, StopLeavesTheRestAndDropsAreSettled)
{
    TManualClock clock;
    TMemoryJournal journal;
    TScriptedService service(clock);
    service.Hold(true);
    TOutbox::TOptions options = FastOptions();
    options.Capacity = 2;
    options.Journal = &journal;
    TOutbox outbox(options, service.Hooks(), clock);
    ASSERT_TRUE(outbox.Post(QStringLiteral("a"), QStringLiteral("0")));
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; }));
    for (const QString& text : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")})
        ASSERT_TRUE(outbox.Post(QStringLiteral("a"), text));
    // "0" is under way; "1" and "2" were dropped in turn for the newer ones.
    EXPECT_EQ(journal.Calls("Settle"),
              (std::vector<TMemoryJournal::TCall>{{"Settle", {2}}, {"Settle", {3}}}));
    EXPECT_EQ(StopWithoutTimePassing(outbox, clock, 0ms).value_or(2), 2u);
    EXPECT_EQ(outbox.CutAtStop(), 1u);
    const std::map<IJournal::TId, IJournal::TMessage> left = journal.Messages();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.at(1).Begun) << "cut off under way: it may have arrived";
    EXPECT_FALSE(left.at(4).Begun);
    EXPECT_TRUE(journal.Calls("Unbegin").empty());
}

// A message an earlier run left keeps its journal entry and its age: it goes before the
// recipient's new messages and is given up when its maximum age, counted from its event, is
// reached.
TEST(OutboxJournal, ReplayKeepsTheEntryTheOrderAndTheAge)
{
    TManualClock clock;
    TMemoryJournal journal;
    TScriptedService service(clock);
    service.Hold(true);
    TOutbox::TOptions options = FastOptions();
    options.Journal = &journal;
    options.ExpiryGather = 0ms; // the earlier message's expiry alone, not gathered with the new one's
    TOutbox outbox(options, service.Hooks(), clock);
    service.Script(QStringLiteral("a"), std::vector<TDeliveryAttempt>(100, Answer(TKind::Unreached)));
    IJournal::TMessage earlier;
    earlier.Id = 41;
    earlier.Key = QStringLiteral("a");
    earlier.Text = QStringLiteral("earlier");
    earlier.Since = clock.WallNow().addMSecs(-300);
    ASSERT_TRUE(outbox.Replay(earlier));
    ASSERT_TRUE(outbox.Post(QStringLiteral("a"), QStringLiteral("new")));
    EXPECT_EQ(journal.Calls("AddMessage").size(), 1u) << "the replayed one is journalled already";
    service.Hold(false);
    const auto start = clock.Now();
    ASSERT_TRUE(WaitUntil([&] { return !journal.Calls("Begin").empty(); }));
    EXPECT_EQ(journal.Calls("Begin").front().Ids, std::vector<IJournal::TId>{41});
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 1, 10ms));
    ASSERT_EQ(service.GivenUp()[QStringLiteral("a")], std::vector<QString>{QStringLiteral("earlier")});
    EXPECT_GE(service.GiveUps().front().Age, 400ms);
    EXPECT_LT(clock.Now() - start, 400ms) << "its age went on from where the earlier run left it";
}

TOutbox::TOptions JoiningOptions(qsizetype limit)
{
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 2;
    options.Rules.MaxAge = 1h;
    options.JoinLimit = limit;
    return options;
}

struct TJoinCase {
    const char* Name;
    qsizetype Limit;
    std::vector<QString> Waiting;   // posted while the first message is under way
    std::vector<QString> NextSends; // what the sends after the first carry
};

// The messages that wait for one recipient while its first one is under way go out together:
// oldest first, joined by a blank line, within the limit, a text never split; the recipient's
// order holds and each message is reported on its own.
TEST(Outbox, WaitingMessagesOfOneRecipientGoTogether)
{
    const QString ten = QStringLiteral("0123456789");
    const QString twenty = ten + ten;
    const std::vector<TJoinCase> cases{
        {"off: one message per send", 0, {"a", "b", "c"}, {"a", "b", "c"}},
        {"all within the limit", 100, {"a", "b", "c"}, {"a\n\nb\n\nc"}},
        // 10 + 2 + 10 = 22 fits 22 exactly; a third would not.
        {"exactly at the limit, the rest in the next", 22, {ten, ten, ten}, {ten + "\n\n" + ten, ten}},
        {"a text at the limit goes alone", 20, {"a", twenty, "b"}, {"a", twenty, "b"}},
        {"a text longer than the limit goes alone, whole",
         20,
         {twenty + "!", "a", "b"},
         {twenty + "!", "a\n\nb"}},
    };
    for (const TJoinCase& c : cases) {
        TManualClock clock;
        TScriptedService service(clock);
        service.Hold(true);
        TOutbox outbox(JoiningOptions(c.Limit), service.Hooks(), clock);
        outbox.Post(QStringLiteral("k"), QStringLiteral("first"));
        ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; })) << c.Name;
        for (const QString& text : c.Waiting)
            outbox.Post(QStringLiteral("k"), text);
        service.Hold(false);
        ASSERT_TRUE(service.WaitSettled(1 + c.Waiting.size())) << c.Name;
        std::vector<QString> expectedSends{QStringLiteral("first")};
        expectedSends.insert(expectedSends.end(), c.NextSends.begin(), c.NextSends.end());
        EXPECT_EQ(service.Sent()[QStringLiteral("k")], expectedSends) << c.Name;
        std::vector<QString> expectedDelivered{QStringLiteral("first")};
        expectedDelivered.insert(expectedDelivered.end(), c.Waiting.begin(), c.Waiting.end());
        EXPECT_EQ(service.Delivered()[QStringLiteral("k")], expectedDelivered) << c.Name;
        EXPECT_TRUE(WaitUntil([&] { return outbox.Figures().Delivered == expectedDelivered.size(); }))
            << c.Name << ": counted per message";
        EXPECT_EQ(outbox.AttemptsMade(), expectedSends.size()) << c.Name;
        EXPECT_EQ(outbox.Pending(), 0u) << c.Name;
    }
}

struct TJoinedFailureCase {
    const char* Name;
    std::vector<TDeliveryAttempt> Answers; // to the joined send, then Sent
    std::size_t Delivered;
    std::optional<TOutboxGiveUp::TWhy> Why; // of each message given up
    std::size_t Reports;                    // given-up reports
};

// A joined send is one attempt for all its messages: a failure retries them together, a 429
// pauses them together, a refusal or an unanswered request gives each up with its own report,
// and the maximum age gives them up together with one report.
TEST(Outbox, AJoinedSendSucceedsOrFailsAsOne)
{
    TDeliveryAttempt tooOld = Answer(TKind::RetryAfter, 3600s);
    const std::vector<TJoinedFailureCase> cases{
        {"unreached, then taken", {Answer(TKind::Unreached), Answer(TKind::Unreached)}, 3, std::nullopt, 0},
        {"429, then taken", {Answer(TKind::RetryAfter, 200ms)}, 3, std::nullopt, 0},
        {"refused", {Answer(TKind::Refused)}, 0, TOutboxGiveUp::TWhy::Refused, 3},
        {"maybe delivered", {Answer(TKind::Uncertain)}, 0, TOutboxGiveUp::TWhy::Uncertain, 3},
        {"429 beyond the maximum age", {tooOld}, 0, TOutboxGiveUp::TWhy::Expired, 1},
    };
    for (const TJoinedFailureCase& c : cases) {
        TManualClock clock;
        TScriptedService service(clock);
        TOutbox::TOptions options = JoiningOptions(100);
        options.Rules.MaxAge = 2s;
        options.OverallHoldCap = 10ms;
        service.Hold(true);
        TOutbox outbox(options, service.Hooks(), clock);
        outbox.Post(QStringLiteral("k"), QStringLiteral("first"));
        ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; })) << c.Name;
        service.Script(QStringLiteral("k"), c.Answers);
        for (const QString& text : Numbered(3))
            outbox.Post(QStringLiteral("k"), text);
        service.Hold(false);
        ASSERT_TRUE(service.AdvanceUntilSettled(clock, 4, 50ms)) << c.Name;
        const std::vector<QString> joined(c.Answers.size() + (c.Delivered > 0 ? 1 : 0),
                                          QStringLiteral("0\n\n1\n\n2"));
        std::vector<QString> sends{QStringLiteral("first")};
        sends.insert(sends.end(), joined.begin(), joined.end());
        EXPECT_EQ(service.Sent()[QStringLiteral("k")], sends) << c.Name;
        EXPECT_EQ(service.Delivered()[QStringLiteral("k")].size(), 1 + c.Delivered) << c.Name;
        const std::vector<TOutboxGiveUp> giveUps = service.GiveUps();
        ASSERT_EQ(giveUps.size(), c.Reports) << c.Name;
        for (const TOutboxGiveUp& giveUp : giveUps)
            EXPECT_EQ(giveUp.Why, *c.Why) << c.Name;
        if (c.Why == TOutboxGiveUp::TWhy::Expired) {
            EXPECT_EQ(service.ExpiredTogether(), std::vector<std::size_t>{3}) << c.Name;
        }
        EXPECT_TRUE(WaitUntil([&] { return outbox.Pending() == 0; })) << c.Name;
        const TDeliveryFigures figures = outbox.Figures();
        EXPECT_EQ(figures.Delivered, 1 + c.Delivered) << c.Name;
        EXPECT_EQ(figures.GivenUp, 3 - c.Delivered) << c.Name;
    }
}

// A recipient whose pace cannot keep up: what waits beyond the maximum age is given up without a
// try, even though the service takes every message, and what passes the age together is
// reported together. Nothing goes out older than the maximum age.
TEST(Outbox, EveryWaitingMessageHasAMaximumAge)
{
    TManualClock clock;
    TScriptedService service(clock);
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 3s;
    options.KeyLimit = [](const QString&) { return TRateLimit{1, 1000ms}; };
    std::mutex timesLock;
    std::vector<std::pair<QString, std::chrono::milliseconds>> sentAges;
    TOutbox::THooks hooks = service.Hooks();
    hooks.Send = [&, send = hooks.Send](const TOutboxMessage& message, const THttpAbort& abort) {
        {
            std::lock_guard lock(timesLock);
            sentAges.emplace_back(message.Text, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    clock.Now() - message.Accepted));
        }
        return send(message, abort);
    };
    TOutbox outbox(options, hooks, clock);
    for (const QString& text : Numbered(20))
        outbox.Post(QStringLiteral("k"), text);
    ASSERT_TRUE(service.AdvanceUntilSettled(clock, 20, 100ms));
    const std::size_t delivered = service.Delivered()[QStringLiteral("k")].size();
    EXPECT_GE(delivered, 3u);
    EXPECT_LE(delivered, 5u);
    std::vector<QString> expectedGivenUp;
    for (std::size_t i = delivered; i < 20; ++i)
        expectedGivenUp.push_back(QString::number(i));
    EXPECT_EQ(service.GivenUp()[QStringLiteral("k")], expectedGivenUp);
    EXPECT_EQ(service.ExpiredTogether(), std::vector<std::size_t>{expectedGivenUp.size()})
        << "one report for all that passed the age together";
    std::lock_guard lock(timesLock);
    for (const auto& [text, age] : sentAges)
        EXPECT_LT(age, 3s) << text.toStdString();
    EXPECT_EQ(service.GiveUps().front().Reason, QStringLiteral("Очередь не успела отправить"));
}

// While the service cannot be reached, messages that keep passing their maximum age are given up
// a burst at a time, not one report each.
// However the attempts fall: also when the oldest message's attempt is still under way as it
// passes its age (in an outage each attempt may take its whole connect timeout).
TEST(Outbox, AnOutageGivesUpABurstWithOneReport)
{
    for (const bool attemptPastItsAge : {false, true}) {
        SCOPED_TRACE(attemptPastItsAge ? "the oldest's attempt ends past its age" : "a burst");
        TManualClock clock;
        TScriptedService service(clock);
        service.Script(QStringLiteral("k"), std::vector<TDeliveryAttempt>(1000, Answer(TKind::Unreached)));
        TOutbox::TOptions options = FastOptions();
        options.MaxInFlight = 1;
        options.Rules.MaxAge = 2s;
        options.ExpiryGather = 1s;
        TOutbox outbox(options, service.Hooks(), clock);
        service.Hold(attemptPastItsAge);
        for (const QString& text : Numbered(10)) {
            outbox.Post(QStringLiteral("k"), text);
            clock.Advance(50ms); // a burst of half a second
        }
        if (attemptPastItsAge) {
            ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; }));
            clock.Advance(1600ms); // the first message's age passes while its attempt is under way
            service.Hold(false);
        }
        ASSERT_TRUE(service.AdvanceUntilSettled(clock, 10, 50ms));
        EXPECT_EQ(service.ExpiredTogether(), std::vector<std::size_t>{10});
        ASSERT_EQ(service.GiveUps().size(), 1u);
        EXPECT_EQ(service.GiveUps()[0].Reason, QStringLiteral("HTTP 502 Bad Gateway"));
        EXPECT_GE(service.GiveUps()[0].Age, 2s);
        EXPECT_LE(service.GiveUps()[0].Age, 4s) << "at most the gathering later than the oldest's age";
    }
}

struct TLastTryCase {
    const char* Name;
    std::vector<TDeliveryAttempt> OtherAnswers; // the send that keeps the only worker busy
    bool ClientStarts;                          // ServiceBack while that send is under way
    std::size_t Settled;
};

// A recipient held back by an unreachable service gets one more try once the service is back,
// before its message is given up, even if the message passed its age meanwhile (here: while the
// only worker was busy with another recipient).
TEST(Outbox, ARecipientGetsOneLastTryWhenTheServiceComesBack)
{
    const std::vector<TLastTryCase> cases{
        {"another recipient's send goes through", {}, false, 2},
        {"its client starts again", {Answer(TKind::Unreached)}, true, 1},
    };
    for (const TLastTryCase& c : cases) {
        TManualClock clock;
        TScriptedService service(clock);
        service.Script(QStringLiteral("k"), {Answer(TKind::Unreached)});
        service.Script(QStringLiteral("other"), c.OtherAnswers);
        TOutbox::TOptions options = FastOptions();
        options.MaxInFlight = 1;
        options.Rules.MaxAge = 10s;
        options.Rules.FirstBackoff = 1h; // the retry waits for the age, or for the service's return
        options.Rules.MaxBackoff = 1h;
        TOutbox outbox(options, service.Hooks(), clock);
        outbox.Post(QStringLiteral("k"), QStringLiteral("alarm"));
        ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 1 && clock.Waiting() == 1; })) << c.Name;
        clock.Advance(9900ms);
        service.Hold(true);
        outbox.Post(QStringLiteral("other"), QStringLiteral("x"));
        ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; })) << c.Name;
        if (c.ClientStarts)
            outbox.ServiceBack();
        clock.Advance(200ms); // the alarm's age runs out
        service.Hold(false);
        ASSERT_TRUE(service.WaitSettled(c.Settled)) << c.Name;
        EXPECT_EQ(service.Delivered()[QStringLiteral("k")], std::vector<QString>{QStringLiteral("alarm")})
            << c.Name;
        EXPECT_TRUE(service.GivenUp().empty()) << c.Name;
        EXPECT_EQ(service.Attempts()[QStringLiteral("k")], 2) << c.Name;
    }
}

struct TFarTimerCase {
    const char* Name;
    std::vector<TDeliveryAttempt> FarAnswers; // the recipient that leaves a timer an hour ahead
    bool FarPaced;                            // its second message waits for its pacer
};

// While every worker waits, one of them for a timer an hour ahead, posts for recipients that are
// ready go out at once, all of them concurrently: each post reaches a worker, and a worker that
// takes a pick hands on what it leaves, the distant timer included.
TEST(Outbox, APostForAReadyRecipientGoesOutWhileTheWorkersWaitForAFarTimer)
{
    const std::vector<TFarTimerCase> cases{
        {"a retry pause", {Answer(TKind::Unreached)}, false},
        {"a recipient's pacer", {}, true},
    };
    const std::vector<QString> ready{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    for (const TFarTimerCase& c : cases) {
        TManualClock clock;
        TScriptedService service(clock);
        service.Script(QStringLiteral("far"), c.FarAnswers);
        TOutbox::TOptions options = FastOptions();
        options.Rules.MaxAge = 10h;
        options.Rules.FirstBackoff = 1h;
        options.Rules.MaxBackoff = 1h;
        if (c.FarPaced)
            options.KeyLimit = [](const QString& key) {
                return key == QStringLiteral("far") ? TRateLimit{1, 1h} : TRateLimit{};
            };
        TOutbox outbox(options, service.Hooks(), clock);
        outbox.Post(QStringLiteral("far"), QStringLiteral("1"));
        if (c.FarPaced) {
            ASSERT_TRUE(service.WaitSettled(1)) << c.Name;
            outbox.Post(QStringLiteral("far"), QStringLiteral("2"));
        }
        ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 1 && clock.Waiting() == 1; })) << c.Name;

        service.Hold(true);
        const std::size_t wakes = outbox.Wakes();
        for (const QString& key : ready)
            outbox.Post(key, QStringLiteral("now"));
        EXPECT_TRUE(WaitUntil([&] { return service.InFlight() == ready.size(); })) << c.Name;
        service.Hold(false);
        ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 1 + ready.size(); })) << c.Name;
        for (const QString& key : ready)
            EXPECT_EQ(service.Delivered()[key], std::vector<QString>{QStringLiteral("now")}) << c.Name;
        EXPECT_LE(outbox.Wakes() - wakes, 2 * ready.size())
            << c.Name << ": at most one for each post and one handed on by each pick";
        EXPECT_EQ(service.Attempts()[QStringLiteral("far")], 1) << c.Name << ": the clock stood";

        clock.Advance(1h);
        ASSERT_TRUE(WaitUntil([&] { return outbox.AttemptsMade() == 2 + ready.size(); })) << c.Name;
        EXPECT_EQ(outbox.Pending(), 0u) << c.Name;
    }
}

// The worker waiting for the next timer may take a pick and hang in its send; another takes
// over the timer, so a recipient whose pacer frees up meanwhile does not wait for that send.
TEST(Outbox, ATimerFallingDueWhileItsWorkerSendsReachesAnother)
{
    TManualClock clock;
    TScriptedService service(clock);
    TOutbox::TOptions options = FastOptions();
    options.MaxInFlight = 2;
    options.Rules.MaxAge = 10h;
    options.KeyLimit = [](const QString& key) {
        return key == QStringLiteral("paced") ? TRateLimit{1, 1s} : TRateLimit{};
    };
    TOutbox outbox(options, service.Hooks(), clock);
    outbox.Post(QStringLiteral("paced"), QStringLiteral("1"));
    ASSERT_TRUE(service.WaitSettled(1));
    outbox.Post(QStringLiteral("paced"), QStringLiteral("2"));
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; })); // the pacer's second

    service.Hold(true);
    outbox.Post(QStringLiteral("hanging"), QStringLiteral("h"));
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1 && clock.Waiting() == 1; }));
    clock.Advance(1s);
    EXPECT_TRUE(WaitUntil([&] { return service.Attempts()[QStringLiteral("paced")] == 2; }))
        << "the paced message went while the other send hung";
    service.Hold(false);
    ASSERT_TRUE(service.WaitSettled(3));
    EXPECT_EQ(service.Delivered()[QStringLiteral("paced")],
              (std::vector<QString>{QStringLiteral("1"), QStringLiteral("2")}));
}

// Posts for a recipient whose send is under way, and that recipient's sends one after another,
// wake no worker: the one that sends takes the next message itself.
TEST(Outbox, PostsBehindASendUnderWayAndTheSendsWakeNobody)
{
    TManualClock clock;
    TScriptedService service(clock);
    TOutbox::TOptions options = FastOptions();
    options.Rules.MaxAge = 1h;
    TOutbox outbox(options, service.Hooks(), clock);
    service.Hold(true);
    outbox.Post(QStringLiteral("a"), QStringLiteral("0"));
    ASSERT_TRUE(WaitUntil([&] { return service.InFlight() == 1; }));
    const std::size_t wakes = outbox.Wakes();
    const std::vector<QString> texts = Numbered(100);
    for (auto it = std::next(texts.begin()); it != texts.end(); ++it)
        outbox.Post(QStringLiteral("a"), *it);
    EXPECT_EQ(outbox.Wakes(), wakes);
    service.Hold(false);
    ASSERT_TRUE(service.WaitSettled(texts.size()));
    EXPECT_EQ(service.Delivered()[QStringLiteral("a")], texts);
    EXPECT_EQ(outbox.Wakes(), wakes);
}

} // namespace
