#include "delivery/HttpMulti.h"

#include "tests/delivery/HoldingServer.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace {

using namespace std::chrono_literals;

THttpTimeouts Limits(std::chrono::milliseconds response, std::chrono::milliseconds total)
{
    return THttpTimeouts{10s, response, total};
}

// Drives `multi` on this thread, as its owner does, until `done` holds for what has ended (or the
// generous limit passes); says whether it holds.
template <typename TDone>
bool Drive(THttpMulti& multi, std::map<THttpMulti::TId, THttpResponse>& ended, TDone done)
{
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        for (THttpMulti::TDone& one : multi.Perform())
            ended.emplace(one.Id, std::move(one.Response));
        if (!done())
            multi.Wait(20ms);
    }
    return true;
}

// Requests at once on one thread: those that are answered come back while others stall; a stalled
// one ends on its own silence limit, a trickling one on its own total limit, and one with longer
// limits goes on until it is answered.
TEST(HttpMulti, ManyRequestsAtOnceEachOnItsOwnLimits)
{
    THoldingServer server;
    THttpMulti multi;
    std::map<THttpMulti::TId, THttpResponse> ended;
    const THttpMulti::TId silent =
        multi.Start(THttpRequest::JsonPost(server.Url("/hold"), "s"), Limits(300ms, 60s));
    const THttpMulti::TId patient =
        multi.Start(THttpRequest::JsonPost(server.Url("/hold"), "p"), Limits(60s, 60s));
    const THttpMulti::TId trickling =
        multi.Start(THttpRequest::JsonPost(server.Url("/drip"), "d"), Limits(10s, 500ms));
    std::map<THttpMulti::TId, QByteArray> quick;
    for (int i = 0; i < 5; ++i) {
        const QByteArray body = QByteArray::number(i);
        quick.emplace(multi.Start(THttpRequest::JsonPost(server.Url("/echo"), body), Limits(60s, 60s)), body);
    }

    ASSERT_TRUE(Drive(multi, ended, [&] { return ended.size() == 2 + quick.size(); }));
    for (const auto& [id, body] : quick) {
        ASSERT_TRUE(ended.count(id));
        EXPECT_TRUE(ended[id].Responded) << ended[id].Failure.toStdString();
        EXPECT_EQ(ended[id].Body, body);
    }
    ASSERT_TRUE(ended.count(silent));
    EXPECT_FALSE(ended[silent].Responded);
    EXPECT_EQ(ended[silent].Failure, QStringLiteral("Operation timed out: no answer within 300 ms"));
    EXPECT_TRUE(ended[silent].MayHaveReached) << "the request went out";
    ASSERT_TRUE(ended.count(trickling));
    EXPECT_TRUE(ended[trickling].Overran);
    EXPECT_FALSE(ended[trickling].MayHaveReached);
    EXPECT_EQ(ended[trickling].Failure, QStringLiteral("Operation timed out: no whole answer within 500 ms"));
    EXPECT_EQ(multi.Running(), 1u) << "the patient one is still held";

    server.Release();
    ASSERT_TRUE(Drive(multi, ended, [&] { return ended.count(patient) == 1; }));
    EXPECT_TRUE(ended[patient].Responded);
    EXPECT_EQ(ended[patient].Body, QByteArray("p"));
    EXPECT_EQ(multi.Running(), 0u);
    EXPECT_GT(multi.Pooled(), 0u) << "ended handles are kept for the next requests";
}

// Requests one after another reuse their kept-alive connection and their handle.
TEST(HttpMulti, RequestsOneAfterAnotherReuseTheConnection)
{
    THoldingServer server;
    THttpMulti multi;
    std::map<THttpMulti::TId, THttpResponse> ended;
    for (int i = 0; i < 10; ++i) {
        const THttpMulti::TId id =
            multi.Start(THttpRequest::JsonPost(server.Url("/echo"), "x"), Limits(60s, 60s));
        ASSERT_TRUE(Drive(multi, ended, [&] { return ended.count(id) == 1; }));
        ASSERT_TRUE(ended[id].Responded) << ended[id].Failure.toStdString();
    }
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_EQ(multi.Pooled(), 1u);
}

// An abort ends every request under way that listens to it at the next turn, whatever its
// limits, and a request started after it ends at once.
TEST(HttpMulti, AnAbortEndsTheRequestsUnderWayAtOnce)
{
    THoldingServer server;
    THttpMulti multi;
    THttpAbort abort;
    std::map<THttpMulti::TId, THttpResponse> ended;
    for (int i = 0; i < 3; ++i)
        multi.Start(THttpRequest::JsonPost(server.Url("/hold"), "h"), Limits(60s, 60s), {&abort});
    ASSERT_TRUE(Drive(multi, ended, [&] { return server.Held() == 3; }));
    abort.Abort();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Drive(multi, ended, [&] { return ended.size() == 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "not their 60 s limits";
    for (const auto& [id, response] : ended) {
        EXPECT_TRUE(response.Aborted);
        EXPECT_FALSE(response.Responded);
    }
    const THttpMulti::TId late =
        multi.Start(THttpRequest::JsonPost(server.Url("/echo"), "l"), Limits(60s, 60s), {&abort});
    const std::vector<THttpMulti::TDone> now = multi.Perform();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].Id, late);
    EXPECT_TRUE(now[0].Response.Aborted);
}

// A wake-up from another thread ends a long wait, whether it comes during the wait or just before.
TEST(HttpMulti, AWakeUpEndsALongWait)
{
    for (const bool before : {false, true}) {
        THttpMulti multi;
        if (before)
            multi.Wake();
        const auto start = std::chrono::steady_clock::now();
        auto woken = std::async(std::launch::async, [&] { return multi.Wait(std::chrono::hours(1)); });
        if (!before)
            multi.Wake();
        ASSERT_EQ(woken.wait_for(kGenerousWait), std::future_status::ready) << before;
        EXPECT_TRUE(woken.get()) << before;
        EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerousWait);
        EXPECT_FALSE(multi.Wait(0ms)) << "told once";
    }
}

} // namespace
