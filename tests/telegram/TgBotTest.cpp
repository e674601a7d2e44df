#include "telegram/TgChannel.h"

#include "acsdb/ConnectionManager.h"
#include "core/Settings.h"
#include "core/StatusSink.h"
#include "telegram/TgCommands.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/NoPhones.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;
using TReports = std::vector<TReport>;

constexpr auto kPoll = 50ms;
constexpr qint64 kUser = 5550001;

const TReport kStarted{TobjTg, TStNone, QStringLiteral("Tg Bot запущен")};
const TReport kStopped{TobjTg, TStNone, QStringLiteral("Tg Bot остановлен")};
const TReport kOnline{TobjTg, TstConNorm, QStringLiteral("Подключение к сети")};
const TReport kOffline{TobjTg, TstConErr, QStringLiteral("Нет подключения к сети")};
const TReport kSetupFailed{TobjTg, TstConErr, QStringLiteral("Ошибка инициализации Tg бота")};
const TReport kValid{
    TobjTg, TStNone,
    QStringLiteral("Bot валидный %1: %2").arg(TFakeBotApi::kBotUsername).arg(TFakeBotApi::kBotId)};

auto Is(const TReport& wanted)
{
    return [wanted](const TReport& report) { return report == wanted; };
}

// The Telegram channel alone, its bot on the fake Bot API, polling every 50 ms; no database.
class TgBotTest : public ::testing::Test {
protected:
    TgBotTest() { FStatus.SetLogState(FRecorder.Sink()); }

    static TTgChannel::TOptions Options(const QString& baseUrl)
    {
        TTgChannel::TOptions options;
        options.BaseUrl = baseUrl;
        options.PollInterval = kPoll;
        return options;
    }

    // What the TgEn switch does: on, the bot starts with the token of the settings; off, it stops.
    void SwitchOn() { FTg.TgInit(FSettings.Get(&TConf::TgId)); }
    void SwitchOff() { FTg.TgInit(QString()); }
    void Start(const QString& token = QString::fromLatin1(TFakeBotApi::kToken))
    {
        FSettings.Set(&TConf::TgId, token);
        SwitchOn();
    }

    TReports TgReports() const
    {
        TReports reports;
        for (const TReport& report : FRecorder.Reports())
            if (report.Obj == TobjTg)
                reports.push_back(report);
        return reports;
    }

    // Lets the poller run `polls` more cycles.
    bool PollsPass(int polls)
    {
        return FFake.WaitForRequests(QStringLiteral("getUpdates"),
                                     FFake.Requests(QStringLiteral("getUpdates")).size() + polls);
    }
    // The same counted by the bot, for polls that never reach the fake (the network is down).
    bool BotPollsPass(int polls)
    {
        const quint64 until = FTg.Polls() + quint64(polls);
        return WaitUntil([this, until] { return FTg.Polls() >= until; });
    }

    TFakeBotApi FFake;
    TReportRecorder FRecorder; // outlives the channel's last reports
    TStatusSink FStatus;
    TSettings FSettings;
    TNoPhones FPhones;
    TConnectionManager FDatabase;
    TTgChannel FTg{Options(FFake.BaseUrl()), FSettings, FStatus, FPhones, FDatabase};
};

TEST_F(TgBotTest, StartValidatesTheBotAndPublishesTheCommands)
{
    Start();
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("setMyCommands"), 2));
    ASSERT_TRUE(PollsPass(3));
    EXPECT_EQ(TgReports(), (TReports{kStarted, kOnline, kValid}));
    EXPECT_EQ(FFake.Requests(QStringLiteral("getMe")).size(), 1u);

    const auto commands = FFake.Requests(QStringLiteral("setMyCommands"));
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].Params, QJsonDocument::fromJson(R"({"commands":[]})").object());
    EXPECT_EQ(commands[1].Params, QJsonDocument::fromJson(R"({"commands":[
        {"command":"lastmes","description":"Получить последние события"},
        {"command":"reguser","description":"Подписаться на прием сообщений"},
        {"command":"unreguser","description":"Отписаться от приема сообщений"},
        {"command":"help","description":"Вывод меню действий"}]})")
                                      .object());
    EXPECT_EQ(commands[0].Token, FFake.Token());

    // One poll at a time, about one interval apart.
    const auto polls = FFake.Requests(QStringLiteral("getUpdates"));
    for (std::size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i].At - polls[i - 1].At, kPoll - 5ms);
}

// The bot's first poll goes out at its start: it is online and set up without waiting a poll
// interval, here an hour on a clock that does not move.
TEST_F(TgBotTest, StartIsConfirmedWithoutWaitingAnInterval)
{
    TManualClock clock;
    TTgChannel::TOptions options = Options(FFake.BaseUrl());
    options.PollInterval = 1h;
    TTgChannel tg{options, FSettings, FStatus, FPhones, FDatabase, clock};
    FSettings.Set(&TConf::TgId, FFake.Token());
    tg.TgInit(FFake.Token());
    // The setup runs within the poll that found Telegram, so both are over once it counts.
    ASSERT_TRUE(WaitUntil([&] { return tg.Polls() == 1; }));
    EXPECT_EQ(TgReports(), (TReports{kStarted, kOnline, kValid}));
    EXPECT_EQ(FFake.Requests(QStringLiteral("setMyCommands")).size(), 2u);
    EXPECT_EQ(FFake.Requests(QStringLiteral("getUpdates")).size(), 1u);
}

// Telegram answers every poll with 401, so setup fails after every poll.
TEST_F(TgBotTest, WrongTokenRepeatsThePairOfReports)
{
    Start(QStringLiteral("7770001:wrong"));
    ASSERT_TRUE(FRecorder.WaitFor(Is(kSetupFailed), 3));
    SwitchOff();
    TReports reports = TgReports();
    ASSERT_GE(reports.size(), 8u);
    EXPECT_EQ(reports.front(), kStarted);
    EXPECT_EQ(reports.back(), kStopped);
    for (std::size_t i = 1; i + 1 < reports.size(); ++i)
        EXPECT_EQ(reports[i], i % 2 ? kOnline : kSetupFailed) << i;
    EXPECT_TRUE(FFake.Requests(QStringLiteral("setMyCommands")).empty());
}

TEST_F(TgBotTest, NetworkDownAtStartThenBack)
{
    FFake.Down();
    Start();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kOffline)));
    ASSERT_TRUE(BotPollsPass(10)); // many failed polls, one report
    EXPECT_EQ(TgReports(), (TReports{kStarted, kOffline}));

    FFake.Up();
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("setMyCommands"), 2));
    ASSERT_TRUE(PollsPass(2));
    EXPECT_EQ(TgReports(), (TReports{kStarted, kOffline, kOnline, kValid}));
}

TEST_F(TgBotTest, LossAfterSetupDoesNotRepeatTheSetup)
{
    Start();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kValid)));
    FFake.Down();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kOffline)));
    ASSERT_TRUE(BotPollsPass(6));
    FFake.Up();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kOnline), 2));
    ASSERT_TRUE(PollsPass(3));
    EXPECT_EQ(TgReports(), (TReports{kStarted, kOnline, kValid, kOffline, kOnline}));
    EXPECT_EQ(FFake.Requests(QStringLiteral("getMe")).size(), 1u);
}

// Polls that Telegram answers without anything usable are a loss of the road to the commands: said
// once with the reason, and the recovery once; a reply too large to read is a processing error.
TEST_F(TgBotTest, UnusablePollAnswersAreReportedOnceEach)
{
    struct TCase {
        const char* Why;
        int Status;
        QByteArray Body;
        QString Reason;
    };
    const std::vector<TCase> cases{
        {"text that is no JSON", 200, "<html>maintenance</html>", QStringLiteral("HTTP 200 OK")},
        {"a server error", 500, R"({"ok":false,"error_code":500,"description":"Internal Server Error"})",
         QStringLiteral("Internal Server Error")},
        {"too many requests", 429,
         R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1","parameters":{"retry_after":1}})",
         QStringLiteral("Too Many Requests: retry after 1")},
        {"ok without a list", 200, R"({"ok":true,"result":{}})", QStringLiteral("HTTP 200")},
    };
    Start();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kValid)));
    for (const TCase& c : cases) {
        FRecorder.Clear();
        for (int i = 0; i < 3; ++i) // three polls in a row
            FFake.QueueRawReply(QStringLiteral("getUpdates"), c.Status, c.Body);
        ASSERT_TRUE(FRecorder.WaitFor(Is(kOnline))) << c.Why;
        ASSERT_TRUE(PollsPass(2));
        const TReport loss{TobjTg, TstConErr, QStringLiteral("Нет подключения к сети: ") + c.Reason};
        EXPECT_EQ(TgReports(), (TReports{loss, kOnline})) << c.Why;
    }

    FRecorder.Clear();
    const QByteArray huge =
        "{\"ok\":true,\"result\":[],\"pad\":\"" + QByteArray(17 * 1024 * 1024, 'x') + "\"}";
    FFake.QueueRawReply(QStringLiteral("getUpdates"), 200, huge);
    FFake.QueueRawReply(QStringLiteral("getUpdates"), 200, huge);
    ASSERT_TRUE(FRecorder.WaitFor([](const TReport& r) { return r.Status == TstProc; }));
    ASSERT_TRUE(PollsPass(3));
    const TReports reports = TgReports();
    ASSERT_EQ(reports.size(), 1u) << "the network is not reported lost, the size once";
    EXPECT_EQ(reports[0].Status, TstProc);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("getUpdates: Reply larger than")))
        << reports[0].Mess.toStdString();
}

// Update kinds without a handler are consumed: the offset moves past them, nothing else happens.
TEST_F(TgBotTest, PollingHandlesInOrderAndMovesTheOffset)
{
    const QJsonObject user = TFakeBotApi::User(kUser, QStringLiteral("Иван"));
    const QJsonObject message = TFakeBotApi::Message(kUser, user, QStringLiteral("/help"));
    FFake.QueueUpdate(QStringLiteral("edited_message"), message);
    FFake.QueueUpdate(QStringLiteral("inline_query"),
                      QJsonObject{{"id", "iq"}, {"from", user}, {"query", "q"}});
    FFake.QueueUpdate(QStringLiteral("chosen_inline_result"),
                      QJsonObject{{"result_id", "r"}, {"from", user}});
    FFake.QueueUpdate(QStringLiteral("edited_channel_post"),
                      TFakeBotApi::Message(-100777, {}, QStringLiteral("x")));
    FFake.QueueUpdate(QStringLiteral("message"), TFakeBotApi::Message(kUser, user, QStringLiteral("/start")));
    const qint64 last = FFake.QueueUpdate(QStringLiteral("message"), message);
    FSettings.SetSwitch(TSwitch::TgGetIdEn, true);
    Start();

    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendMessage"), 3));
    ASSERT_TRUE(PollsPass(3));
    QStringList texts;
    for (const auto& sent : FFake.Requests(QStringLiteral("sendMessage"))) {
        EXPECT_EQ(sent.Params.value("chat_id").toInteger(), kUser);
        texts << sent.Params.value("text").toString();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Добро пожаловать в Bot СКУД Kestrava."),
                                  TTgCommands::HelpText(), TTgCommands::HelpText()}));
    const auto polls = FFake.Requests(QStringLiteral("getUpdates"));
    EXPECT_EQ(polls.front().Params.value("offset").toInteger(), 0);
    EXPECT_EQ(polls.back().Params.value("offset").toInteger(), last + 1);
    // Only the two messages were reported in recipient-id mode.
    const TReports expected{{TobjTg, TstGetId, QStringLiteral("%1:/start").arg(kUser)},
                            {TobjTg, TstGetId, QStringLiteral("%1:/help").arg(kUser)}};
    TReports idReports;
    for (const TReport& report : TgReports())
        if (report.Status == TstGetId)
            idReports.push_back(report);
    EXPECT_EQ(idReports, expected);
}

TEST_F(TgBotTest, StopAndRestartReports)
{
    SwitchOn(); // no token: only stopped
    EXPECT_FALSE(FTg.TgRunning());
    Start();
    Start(); // restart while running
    EXPECT_TRUE(FTg.TgRunning());
    SwitchOff();
    EXPECT_FALSE(FTg.TgRunning());
    FTg.TgInit(QString());
    TReports lifecycle;
    for (const TReport& report : TgReports())
        if (report == kStarted || report == kStopped)
            lifecycle.push_back(report);
    EXPECT_EQ(lifecycle, (TReports{kStopped, kStarted, kStarted, kStopped, kStopped}));
}

TEST_F(TgBotTest, ChangedTokenTakesEffectAtTheNextStart)
{
    Start();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kValid)));
    FSettings.Set(&TConf::TgId, QStringLiteral("7770001:wrong"));
    ASSERT_TRUE(PollsPass(3));
    EXPECT_EQ(FRecorder.Reports().size(), 3u);
    SwitchOn();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kSetupFailed)));
}

// A stop lets the handler under way finish and its reply go out.
TEST_F(TgBotTest, StopWaitsForTheHandlerUnderWay)
{
    FFake.QueueReply(QStringLiteral("sendMessage"), 200,
                     QJsonDocument::fromJson(R"({"ok":true,"result":{}})").object(), 600ms);
    FFake.QueueUpdate(QStringLiteral("message"),
                      TFakeBotApi::Message(kUser, TFakeBotApi::User(kUser, QStringLiteral("Иван")),
                                           QStringLiteral("/start")));
    Start();
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendMessage"), 1));
    const auto start = std::chrono::steady_clock::now();
    SwitchOff();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    // The handler finished: welcome and help both went out, and nothing after the stop.
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 2u);
    const std::size_t polls = FFake.Requests(QStringLiteral("getUpdates")).size();
    // Four poll intervals without a further poll.
    EXPECT_FALSE(FFake.WaitForRequests(QStringLiteral("getUpdates"), polls + 1, 4 * kPoll));
    EXPECT_EQ(FFake.Requests(QStringLiteral("getUpdates")).size(), polls);
    EXPECT_EQ(TgReports().back(), kStopped);
}

TEST_F(TgBotTest, SendsReturnWhatTelegramAnswered)
{
    const TTgReply notRunning = FTg.SendText(42, QStringLiteral("событие"), TTgKeyboard::Keep);
    EXPECT_FALSE(notRunning.Ok);
    EXPECT_FALSE(notRunning.Responded);
    EXPECT_EQ(notRunning.Description, QStringLiteral("Tg Bot не запущен"));
    EXPECT_FALSE(FTg.SendPhoto(42, QStringLiteral("Иванов"), "jpeg").Ok);

    Start();
    FFake.QueueReply(QStringLiteral("sendMessage"), 403,
                     TFakeBotApi::Refusal(403, QStringLiteral("Forbidden: bot was blocked by the user")));
    const TTgReply refused = FTg.SendText(42, QStringLiteral("событие"), TTgKeyboard::Keep);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Description, QStringLiteral("Forbidden: bot was blocked by the user"));
    EXPECT_TRUE(FTg.SendText(42, QStringLiteral("событие"), TTgKeyboard::Remove).Ok);
    EXPECT_TRUE(FTg.SendText(42, QStringLiteral("Нажмите"), TTgKeyboard::RequestContact).Ok);
    EXPECT_TRUE(FTg.SendPhoto(42, QStringLiteral("Иванов Иван"), "jpeg").Ok);
    FTg.TgSendHelp(42);

    const auto sent = FFake.Requests(QStringLiteral("sendMessage"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(sent[0].Params.contains("reply_markup"));
    EXPECT_EQ(sent[1].Params.value("reply_markup").toObject(), (QJsonObject{{"remove_keyboard", true}}));
    EXPECT_TRUE(sent[2].Params.value("reply_markup").toObject().contains("keyboard"));
    EXPECT_EQ(sent[3].Params.value("text").toString(), TTgCommands::HelpText());
    EXPECT_FALSE(sent[3].Params.contains("reply_markup"));
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendPhoto")).size(), 1u);
}

// A send waiting out a 429 is not held past a stop.
TEST_F(TgBotTest, StopEndsAWaitForRetryAfter)
{
    Start();
    FFake.QueueReply(QStringLiteral("sendMessage"), 429,
                     TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests"), 50));
    auto send = std::async(std::launch::async,
                           [this] { return FTg.SendText(42, QStringLiteral("событие"), TTgKeyboard::Keep); });
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendMessage"), 1));
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    SwitchOff();
    ASSERT_EQ(send.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(send.get().TooManyRequests());
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u);
}

// An event message on its way to Telegram when the channel is switched off and on again may
// have reached Telegram: it gets its answer from the bot that sent it, is reported once as sent,
// and the next bot does not send it again.
TEST_F(TgBotTest, AMessageUnderWayAtASwitchIsSentOnce)
{
    FSettings.SetSwitch(TSwitch::LogTg, true);
    Start();
    FFake.QueueReply(QStringLiteral("sendMessage"), 200, QJsonObject{{QStringLiteral("ok"), true}}, 60s);
    ASSERT_TRUE(
        FTg.TgSendMes(42, QString(), QStringLiteral("Событие 001"), std::chrono::steady_clock::now()));
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendMessage"), 1));
    SwitchOff();
    SwitchOn();
    FFake.ReleaseDelayed();
    ASSERT_TRUE(WaitUntil([this] { return FTg.Pending() == 0; }));
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u);
    const TReport sent{TobjTg, TstSendMes, QStringLiteral("42: () Событие 001")};
    EXPECT_TRUE(FRecorder.WaitFor(Is(sent)));
    for (const TReport& report : TgReports())
        EXPECT_NE(report.Status, TstConErr) << report.Mess.toStdString();
}

// A send that got no answer is given up (it may have arrived) and leaves delivery failing with
// nothing more to try; the bot's next poll that Telegram answers ends the failure.
TEST_F(TgBotTest, AnAnsweredPollEndsTheFailureOfAnUnansweredSend)
{
    // Whether the short failing state is ever published depends on when the next poll answers
    // (it may clear it before the figures go out), so only its end is checked here; the outbox's
    // own test shows both steps on a manual clock.
    Start();
    ASSERT_TRUE(FRecorder.WaitFor(Is(kOnline)));
    // Held past the response time-out (3 s): the request went out and no answer came.
    FFake.QueueReply(QStringLiteral("sendMessage"), 200, QJsonObject{{QStringLiteral("ok"), true}}, 60s);
    ASSERT_TRUE(
        FTg.TgSendMes(42, QString(), QStringLiteral("Событие 001"), std::chrono::steady_clock::now()));
    ASSERT_TRUE(FRecorder.WaitFor([](const TReport& report) {
        return report.Status == TstConErr && report.Mess.contains(QStringLiteral("сообщение могло дойти"));
    }));
    ASSERT_TRUE(WaitUntil([this] { return FTg.Figures().Delivery.GivenUp == 1; }));
    EXPECT_TRUE(WaitUntil([this] { return !FTg.Figures().Delivery.Failing; }));
    EXPECT_TRUE(FTg.Figures().Delivery.FailingSince.isNull());
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u) << "not sent a second time";
    FFake.ReleaseDelayed();
}

// Run under tsan/asan: senders on other threads while the bot is started and stopped over and
// over; a stop never destroys the client a sender is using.
TEST_F(TgBotTest, StartAndStopWhileOtherThreadsSend)
{
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::atomic<int> odd{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            while (!done) {
                const TTgReply reply = FTg.SendText(100 + t, QStringLiteral("событие"), TTgKeyboard::Keep);
                if (reply.Ok)
                    ++delivered;
                else if (reply.Description != QStringLiteral("Tg Bot не запущен"))
                    ++odd;
            }
        });
    }
    for (int i = 0; i < 8; ++i) {
        Start();
        std::this_thread::sleep_for(30ms);
        SwitchOff();
    }
    done = true;
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(odd, 0);
}

} // namespace
