// The Telegram outbox against the loopback Bot API, on the manual clock: a chat that gets more
// events than its one message a second still gets them all, in time.

#include "telegram/TgOutbox.h"

#include "telegram/TgBotApi.h"
#include "telegram/TgTextSplit.h"
#include "tests/fakes/AdvanceUntil.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr qint64 kChat = 5550001;

// About as long as an event message of the usual template.
QString EventText(int number)
{
    return QStringLiteral("Событие %1: Иванов Иван Иванович, Проходная 1, вход разрешён, 14.11.2024 13:30:00")
        .arg(number, 3, 10, QLatin1Char('0'));
}

// A send as the Bot API got it, with the time on the test's clock.
struct TSend {
    QString Text;
    IClock::TTimePoint At;
};

// 300 events for one private chat, 30 a second: within the chat's pace (3 messages in 3 s) they
// arrive joined, in order, each message within Telegram's limit, none older than the maximum
// age, all within a minute; each event is reported as sent on its own.
TEST(TgOutbox, ABusyChatGetsItsEventsJoinedWithinItsPace)
{
    constexpr int kEvents = 300;
    TManualClock clock;
    TFakeBotApi fake;
    TTgBotApi api(fake.BaseUrl(), fake.Token(), {}, {}, clock);
    TReportRecorder reports;
    std::mutex lock;
    std::vector<TSend> sends;
    TTgOutbox::THooks hooks;
    hooks.Send = [&](qint64 chatId, const QString& text, const THttpAbort& abort) {
        {
            std::lock_guard hold(lock);
            sends.push_back({text, clock.Now()});
        }
        return api.SendMessageOnce(chatId, text, &abort);
    };
    hooks.Report = reports.Sink();
    hooks.LogTg = [] { return true; };
    const TTgOutbox::TOptions options; // Telegram's limits, the maximum age of 10 minutes
    TTgOutbox outbox(hooks, options, clock);

    const IClock::TTimePoint start = clock.Now();
    std::vector<IClock::TTimePoint> posted;
    for (int i = 0; i < kEvents; ++i) {
        posted.push_back(clock.Now());
        ASSERT_TRUE(outbox.Post(kChat, QString(), EventText(i), clock.Now()));
        if (i % 3 == 2)
            clock.Advance(100ms);
    }
    const auto sentReports = [&] {
        std::size_t count = 0;
        for (const TReportRecorder::TReport& report : reports.Reports())
            count += report.Status == TstSendMes ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return sentReports() == kEvents; }, 100ms));
    EXPECT_LE(clock.Now() - start, 60s);
    EXPECT_TRUE(WaitUntil([&] { return outbox.Pending() == 0; }));

    std::lock_guard hold(lock);
    std::vector<QString> arrived;
    for (const TSend& send : sends) {
        EXPECT_LE(send.Text.size(), kTgMaxText);
        for (const QString& text : send.Text.split(QStringLiteral("\n\n"))) {
            const int number = int(arrived.size());
            if (number < kEvents) {
                EXPECT_LT(send.At - posted[std::size_t(number)], options.Rules.MaxAge) << number;
            }
            arrived.push_back(text);
        }
    }
    std::vector<QString> expected;
    for (int i = 0; i < kEvents; ++i)
        expected.push_back(EventText(i));
    EXPECT_EQ(arrived, expected);
    EXPECT_LT(sends.size(), std::size_t(kEvents / 10)) << "the events go joined";
    for (std::size_t i = 0; i + 3 < sends.size(); ++i)
        EXPECT_GE(sends[i + 3].At - sends[i].At, 3s) << "three messages in 3 s at most: " << i;
    EXPECT_EQ(fake.Requests(QStringLiteral("sendMessage")).size(), sends.size());
    for (const TReportRecorder::TReport& report : reports.Reports())
        EXPECT_NE(report.Status, TstConErr) << report.Mess.toStdString();
    std::printf("%d events in %zu messages, the last after %.1f s on the clock\n", kEvents, sends.size(),
                std::chrono::duration<double>(sends.back().At - start).count());
}

// Telegram cannot be reached while the events of a burst pass their maximum age: the chat's
// messages are given up with one report that counts them, not one report each.
TEST(TgOutbox, MessagesThatExpireTogetherAreReportedTogether)
{
    TManualClock clock;
    TFakeBotApi fake;
    fake.Down();
    TTgBotApi api(fake.BaseUrl(), fake.Token(), {}, {}, clock);
    TReportRecorder reports;
    TTgOutbox::THooks hooks;
    hooks.Send = [&](qint64 chatId, const QString& text, const THttpAbort& abort) {
        return api.SendMessageOnce(chatId, text, &abort);
    };
    hooks.Report = reports.Sink();
    TTgOutbox::TOptions options;
    options.Rules.MaxAge = 5s;
    TTgOutbox outbox(hooks, options, clock);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(outbox.Post(kChat, QString(), EventText(i), clock.Now()));
        clock.Advance(10ms);
    }
    const auto givenUp = [](const TReportRecorder::TReport& report) { return report.Status == TstConErr; };
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return outbox.Pending() == 0; }, 100ms));
    ASSERT_TRUE(reports.WaitFor(givenUp, 1));
    const std::vector<TReportRecorder::TReport> all = reports.Reports();
    ASSERT_EQ(all.size(), 1u);
    const QRegularExpressionMatch match =
        QRegularExpression(
            QStringLiteral("^ETgConnectionError .+ \\(чат 5550001\\): не доставлено сообщений: 20 "
                           "\\(старшему (\\d+) с\\), больше не отправляются$"))
            .match(all[0].Mess);
    ASSERT_TRUE(match.hasMatch()) << all[0].Mess.toStdString();
    EXPECT_GE(match.captured(1).toInt(), 5);
    EXPECT_LE(match.captured(1).toInt(), 7);
}

} // namespace
