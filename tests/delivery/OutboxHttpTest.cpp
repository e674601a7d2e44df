#include "delivery/Outbox.h"

#include "tests/delivery/HoldingServer.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// An outbox whose attempts are requests to a holding server: a recipient whose key starts with
// "hold" waits at the server until released; the others are answered at once. It records what
// was delivered and the threads that made the requests and read their answers.
class TRequestFixture {
public:
    explicit TRequestFixture(const IClock& clock, TOutbox::TOptions options = Options())
        : FOutbox(std::move(options), Hooks(), clock)
    {
    }

    static TOutbox::TOptions Options()
    {
        TOutbox::TOptions options;
        options.MaxInFlight = 4;
        options.Rules.MaxAge = 10h;
        return options;
    }

    TOutbox& Outbox() { return FOutbox; }
    THoldingServer& Server() { return FServer; }
    std::size_t Delivered() const
    {
        std::lock_guard lock(FLock);
        return FDelivered.size();
    }
    std::vector<QString> DeliveredTo(const QString& key) const
    {
        std::lock_guard lock(FLock);
        std::vector<QString> texts;
        for (const auto& [to, text] : FDelivered)
            if (to == key)
                texts.push_back(text);
        return texts;
    }
    std::set<std::thread::id> Threads() const
    {
        std::lock_guard lock(FLock);
        return FThreads;
    }

private:
    TOutbox::THooks Hooks()
    {
        TOutbox::THooks hooks;
        hooks.Request = [this](const TOutboxMessage& message) {
            Note();
            const char* path = message.Key.startsWith(QLatin1String("hold")) ? "/hold" : "/echo";
            return TOutboxRequest::Of(
                THttpRequest::JsonPost(FServer.Url(path), message.Text.toUtf8()),
                THttpTimeouts{10s, 60s, 60s}, [this](const THttpResponse& response) {
                    Note();
                    if (response.Aborted)
                        return TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Aborted, response.Failure);
                    if (!response.Responded)
                        return TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, response.Failure);
                    return TDeliveryAttempt::Sent();
                });
        };
        hooks.Delivered = [this](const TOutboxMessage& message) {
            std::lock_guard lock(FLock);
            FDelivered.emplace_back(message.Key, message.Text);
        };
        return hooks;
    }
    void Note()
    {
        std::lock_guard lock(FLock);
        FThreads.insert(std::this_thread::get_id());
    }

    mutable std::mutex FLock;
    std::vector<std::pair<QString, QString>> FDelivered;
    std::set<std::thread::id> FThreads;
    THoldingServer FServer;
    TOutbox FOutbox; // last: its thread uses the members above
};

// Up to MaxInFlight requests are under way at once, all made and read on the outbox's one
// thread; the recipients beyond wait for a free place, and each recipient's messages go in order
// over a kept-alive connection.
TEST(OutboxRequests, ManyUnderWayAtOnceOnOneThread)
{
    TManualClock clock;
    TRequestFixture fixture(clock);
    for (int i = 0; i < 6; ++i)
        fixture.Outbox().Post(QStringLiteral("hold-%1").arg(i), QStringLiteral("held"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.Server().Held() == 4; }));
    EXPECT_EQ(fixture.Delivered(), 0u);
    fixture.Server().Release();
    ASSERT_TRUE(WaitUntil([&] { return fixture.Delivered() == 6; }));
    EXPECT_EQ(fixture.Server().MostHeld(), 4);
    EXPECT_EQ(fixture.Threads().size(), 1u);
    EXPECT_EQ(fixture.Threads().count(std::this_thread::get_id()), 0u);

    const std::size_t connections = fixture.Server().Connections();
    std::vector<QString> texts;
    for (int i = 0; i < 20; ++i) {
        texts.push_back(QString::number(i));
        fixture.Outbox().Post(QStringLiteral("one"), texts.back());
    }
    ASSERT_TRUE(WaitUntil([&] { return fixture.Delivered() == 26; }));
    EXPECT_EQ(fixture.DeliveredTo(QStringLiteral("one")), texts);
    EXPECT_LE(fixture.Server().Connections(), connections + 1) << "one recipient's sends reuse a connection";
    EXPECT_EQ(fixture.Outbox().Stop(clock.Now()), 0u);
}

// The stop's limit aborts the requests under way at once, however long their own limits; they
// may have arrived, so they are counted as cut and left to the journal.
TEST(OutboxRequests, TheStopAbortsRequestsUnderWayPromptly)
{
    TManualClock clock;
    TRequestFixture fixture(clock);
    for (int i = 0; i < 3; ++i)
        fixture.Outbox().Post(QStringLiteral("hold-%1").arg(i), QStringLiteral("held"));
    fixture.Outbox().Post(QStringLiteral("hold-0"), QStringLiteral("behind"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.Server().Held() == 3; }));
    const auto start = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { return fixture.Outbox().Stop(clock.Now()); });
    ASSERT_EQ(stopped.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 4u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "not the requests' 60 s limits";
    EXPECT_EQ(fixture.Outbox().CutAtStop(), 3u);
    EXPECT_EQ(fixture.Delivered(), 0u);
}

// A post while the thread waits for a timer an hour ahead (the clock standing) wakes it: the
// message goes out at once, with one wake-up, and the far timer still waits.
TEST(OutboxRequests, APostDuringALongWaitIsNotLost)
{
    TManualClock clock;
    TOutbox::TOptions options = TRequestFixture::Options();
    options.KeyLimit = [](const QString& key) {
        return key == QStringLiteral("far") ? TRateLimit{1, 1h} : TRateLimit{};
    };
    TRequestFixture fixture(clock, options);
    fixture.Outbox().Post(QStringLiteral("far"), QStringLiteral("1"));
    fixture.Outbox().Post(QStringLiteral("far"), QStringLiteral("2"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.Delivered() == 1 && clock.Waiting() == 1; }));
    const std::size_t wakes = fixture.Outbox().Wakes();
    fixture.Outbox().Post(QStringLiteral("near"), QStringLiteral("now"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.Delivered() == 2; }));
    EXPECT_EQ(fixture.DeliveredTo(QStringLiteral("near")), std::vector<QString>{QStringLiteral("now")});
    EXPECT_EQ(fixture.Outbox().Wakes(), wakes + 1);
    EXPECT_EQ(fixture.Outbox().Pending(), 1u) << "the clock stood";
    clock.Advance(1h);
    ASSERT_TRUE(WaitUntil([&] { return fixture.Delivered() == 3; }));
}

} // namespace
