// Delivery through the outboxes, against the loopback Bot API and SMS gateway: the channels do
// not wait for each other, Telegram's limits and answers are respected, nothing is lost or sent
// twice across an outage, every message is reported once, and the stop keeps its time.

#include "app/BotDriver.h"

#include "tests/fakes/AdvanceUntil.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QVariant>

#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TReport = TReportRecorder::TReport;

const QString kStopReport = QStringLiteral("Не доставлено событий при остановке: %1");

// Limits for conditions that come within a second or so on an idle machine; they must hold on a
// loaded one under a sanitizer, which is many times slower.
constexpr auto kGenerous = kGenerousWait;

// An event without an employee: it goes to the extra recipients only, and its text (template
// "$Mn&") is its message, so that every delivery tells which event it carries.
TMes Event(int number)
{
    TMes mes;
    mes.Message = QStringLiteral("Событие %1").arg(number, 3, 10, QLatin1Char('0'));
    mes.DriverName = QStringLiteral("Турникет");
    mes.SetEmployeeFullName(QStringLiteral("Иванов Иван Иванович"));
    mes.DateTime = QDateTime(QDate(2024, 11, 14), QTime(13, 30));
    mes.IsKeyEvent = true;
    return mes;
}

QString EventText(int number) { return QStringLiteral("Событие %1").arg(number, 3, 10, QLatin1Char('0')); }

std::vector<QString> EventTexts(int from, int to)
{
    std::vector<QString> texts;
    for (int i = from; i < to; ++i)
        texts.push_back(EventText(i));
    return texts;
}

QString Lines(const std::vector<qint64>& ids)
{
    QStringList lines;
    for (const qint64 id : ids)
        lines.push_back(QString::number(id));
    return lines.join(QStringLiteral("\r\n"));
}

std::vector<qint64> Chats(int count, qint64 first = 1000)
{
    std::vector<qint64> chats;
    for (int i = 0; i < count; ++i)
        chats.push_back(first + i);
    return chats;
}

TDriverOptions FastOptions()
{
    TDriverOptions options;
    options.TgPollInterval = 50ms;
    options.DeliveryFirstBackoff = 100ms;
    options.DeliveryMaxBackoff = 1000ms;
    return options;
}

// What a Telegram server received per chat, from the fake's record.
std::map<qint64, std::vector<QString>> SentPerChat(const TFakeBotApi& bot)
{
    std::map<qint64, std::vector<QString>> sent;
    for (const TFakeBotApi::TRequest& request : bot.Requests(QStringLiteral("sendMessage")))
        sent[request.Params.value(QStringLiteral("chat_id")).toVariant().toLongLong()].push_back(
            request.Params.value(QStringLiteral("text")).toString().trimmed());
    return sent;
}

// The events each chat received: the texts of its messages, those sent together split apart.
std::map<qint64, std::vector<QString>> EventsPerChat(const TFakeBotApi& bot)
{
    std::map<qint64, std::vector<QString>> events;
    for (const auto& [chat, texts] : SentPerChat(bot))
        for (const QString& text : texts)
            for (const QString& event : text.split(QStringLiteral("\n\n")))
                events[chat].push_back(event.trimmed());
    return events;
}

std::size_t Count(const std::map<qint64, std::vector<QString>>& perChat)
{
    std::size_t count = 0;
    for (const auto& [chat, texts] : perChat)
        count += texts.size();
    return count;
}

class Delivery : public ::testing::Test {
protected:
    Delivery()
        : FTgUrl("PELORIN_TELEGRAM_API_URL", FBot.BaseUrl())
        , FSmsUrl("PELORIN_SMS_API_URL", FSms.BaseUrl())
        , FNoProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"))
    {
    }
    ~Delivery() override
    {
        if (FDriver && FOnManualClock)
            StopMovingTheClock();
        else if (FDriver)
            FDriver->Destroy();
    }

    // The driver's pauses, paces, ages and stop limits run on FClock, which only the test moves.
    TDriverOptions OnTheManualClock(TDriverOptions options = FastOptions())
    {
        FOnManualClock = true;
        options.Clock = &FClock;
        return options;
    }

    void Start(const std::vector<qint64>& chats, const QStringList& numbers,
               TDriverOptions options = FastOptions())
    {
        options.TelegramApiUrl = FBot.BaseUrl();
        options.SmsApiUrl = FSms.BaseUrl();
        FDriver = MakeTestDriver(options, FReports);
        FDriver->SetLogTg(true);
        FDriver->SetLogSmsRu(true);
        FDriver->SetTgMessFrm(QStringLiteral("$Mn&"));
        FDriver->SetSmsRuMessFrm(QStringLiteral("$Mn&"));
        FDriver->SetTgAdd(Lines(chats));
        FDriver->SetSmsRuAdd(numbers.join(QStringLiteral("\n")));
        FDriver->SetTgId(FBot.Token());
        FDriver->SetSmsRuId(QStringLiteral("demo-key"));
        if (!chats.empty())
            FDriver->SetTgEn(true);
        if (!numbers.isEmpty()) {
            FDriver->SetSmsRuEn(true);
            ASSERT_TRUE(FSms.WaitForRequests(1, kGenerous)); // the balance
        }
    }

    std::vector<TReport> ReportsOf(Tobj obj, TStatus status) const
    {
        std::vector<TReport> found;
        for (const TReport& report : FReports.Reports())
            if (report.Obj == obj && report.Status == status)
                found.push_back(report);
        return found;
    }

    // Destroys the driver, as closing the window or SIGTERM does, and says how long it took.
    TClock::duration Stop()
    {
        const auto start = TClock::now();
        FDriver->Destroy();
        return TClock::now() - start;
    }

    // The same on the manual clock, which moves on by 100 ms steps while the driver waits for it
    // (the drain limit); says how much of its time the stop took.
    IClock::TTimePoint::duration StopMovingTheClock()
    {
        auto destroyed = std::async(std::launch::async, [this] { FDriver->Destroy(); });
        const auto start = FClock.Now();
        EXPECT_TRUE(AdvanceUntil(
            FClock, [&] { return destroyed.wait_for(0ms) == std::future_status::ready; }, 100ms));
        destroyed.get();
        return FClock.Now() - start;
    }

    // Whether the stop came back with the manual clock standing still: it waited for nothing the
    // clock decides. A stop that waits for its drain limit is released by moving the clock.
    bool StopWithoutTimePassing()
    {
        auto destroyed = std::async(std::launch::async, [this] { FDriver->Destroy(); });
        const bool inTime = WaitUntil([&] { return destroyed.wait_for(0ms) == std::future_status::ready; });
        if (!inTime)
            AdvanceUntil(
                FClock, [&] { return destroyed.wait_for(0ms) == std::future_status::ready; }, 100ms);
        destroyed.get();
        return inTime;
    }

    std::size_t ReportedUndelivered() const
    {
        for (const TReport& report : FReports.Reports())
            if (report.Obj == TobjServMes && report.Mess.startsWith(kStopReport.arg(QString())))
                return report.Mess.mid(kStopReport.arg(QString()).size()).toULongLong();
        return 0;
    }

    TTempAppData FAppData;
    TFakeBotApi FBot;
    TFakeSmsGateway FSms;
    TScopedEnv FTgUrl;
    TScopedEnv FSmsUrl;
    TScopedEnv FNoProxy;
    TManualClock FClock; // outlives the driver
    bool FOnManualClock = false;
    TReportRecorder FReports; // outlives the driver, whose teardown still reports
    std::unique_ptr<TKvBotDriver> FDriver;
};

// Telegram accepts the connections and never answers in time; the SMS of every event still
// leave at once.
TEST_F(Delivery, ASilentTelegramDoesNotDelaySms)
{
    for (int i = 0; i < 40; ++i)
        FBot.QueueReply(QStringLiteral("sendMessage"), 200, QJsonObject{{QStringLiteral("ok"), true}}, 10s);
    // The stop's drain limit passes on the manual clock, not in real time.
    Start(Chats(3), {QStringLiteral("70000000001"), QStringLiteral("70000000002")}, OnTheManualClock());
    std::vector<TClock::time_point> dispatched;
    for (int i = 0; i < 8; ++i) {
        dispatched.push_back(TClock::now());
        FDriver->EnqueueMes(Event(i));
        ASSERT_TRUE(FSms.WaitForRequests(1 + 2 * std::size_t(i + 1), 1500ms)) << "event " << i;
        const auto late = TClock::now() - dispatched.back();
        EXPECT_LT(late, 1500ms) << "event " << i;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(FReports.WaitFor(
        [](const TReport& r) { return r.Obj == TobjSmsru && r.Status == TstSendMes; }, 16, kGenerous));
}

// Telegram is away for 20 s (connections refused) while events keep coming; afterwards every
// message of every event arrives, once, in each chat's order.
TEST_F(Delivery, AfterAnOutageEveryMessageArrivesOnceInOrder)
{
    const std::vector<qint64> chats{111, 222, -333};
    Start(chats, {}, OnTheManualClock());
    FBot.Down();
    const auto outageEnds = FClock.Now() + 20s;
    int events = 0;
    while (FClock.Now() < outageEnds) {
        FDriver->EnqueueMes(Event(events++));
        ASSERT_TRUE(WaitUntil([&] { return FDriver->TgPending() == std::size_t(events) * chats.size(); }));
        // Two seconds in which the chats' messages are tried again as their back-off allows.
        for (int step = 0; step < 20; ++step)
            FClock.Advance(100ms);
    }
    FBot.Up();
    const std::size_t messages = std::size_t(events) * chats.size();
    // The back-off's last pause and the private chats' pace (three messages in 3 s) pass; the
    // messages that waited for one chat go to it together.
    ASSERT_TRUE(AdvanceUntil(
        FClock, [&] { return Count(EventsPerChat(FBot)) >= messages; }, 100ms));
    // Every message reported as sent once its answer is in.
    EXPECT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Obj == TobjTg && r.Status == TstSendMes; },
                                 messages, kGenerous));
    // Nothing more comes: every message has left the outbox, so none is tried again.
    EXPECT_TRUE(WaitUntil([&] { return FDriver->TgPending() == 0; }));
    const auto sent = EventsPerChat(FBot);
    for (const qint64 chat : chats)
        EXPECT_EQ(sent.at(chat), EventTexts(0, events)) << chat;
    EXPECT_LT(FBot.Requests(QStringLiteral("sendMessage")).size(), messages) << "sent together";
    EXPECT_TRUE(ReportsOf(TobjTg, TstConErr).size() <= 1u) << "only the loss of the network, once";
    EXPECT_EQ(ReportsOf(TobjTg, TstSendMes).size(), messages);
}

// Both channels are switched off and on again, ten times, while events keep coming: their threads
// end and start each time. Nothing is sent twice, and the events that come once both channels are on
// again reach every recipient.
TEST_F(Delivery, ChannelsSwitchedOffAndOnWhileEventsFlow)
{
    const std::vector<qint64> chats = Chats(2);
    TDriverOptions options = FastOptions();
    // Telegram's pacing would take minutes over the flow's messages; it is not what this is about.
    options.TgRateBot = {1000, 1000ms};
    options.TgRatePrivateChat = {1000, 1000ms};
    Start(chats, {QStringLiteral("70000000001")}, options);
    std::atomic<bool> flowing{true};
    std::thread events([&] {
        for (int i = 0; flowing && i < 800; ++i) {
            FDriver->EnqueueMes(Event(i));
            std::this_thread::sleep_for(10ms);
        }
    });
    for (int cycle = 0; cycle < 10; ++cycle) {
        FDriver->SetTgEn(false);
        FDriver->SetSmsRuEn(false);
        std::this_thread::sleep_for(30ms);
        FDriver->SetTgEn(true);
        FDriver->SetSmsRuEn(true);
        std::this_thread::sleep_for(60ms);
    }
    flowing = false;
    events.join();

    // Beyond the flow's numbers: these come only now, with both channels on.
    const std::set<QString> last{EventText(1000), EventText(1001), EventText(1002)};
    for (int i = 1000; i < 1003; ++i)
        FDriver->EnqueueMes(Event(i));
    const auto lastCount = [&last](const std::vector<QString>& texts) {
        return std::count_if(texts.begin(), texts.end(),
                             [&last](const QString& text) { return last.contains(text); });
    };
    const auto arrived = [&] {
        const auto sent = EventsPerChat(FBot);
        std::vector<QString> sms;
        for (const TFakeSmsGateway::TRequest& request : FSms.Requests())
            sms.push_back(request.Field(QStringLiteral("msg")).trimmed());
        return std::all_of(
                   chats.begin(), chats.end(),
                   [&](qint64 chat) { return sent.contains(chat) && lastCount(sent.at(chat)) == 3; }) &&
               lastCount(sms) == 3;
    };
    ASSERT_TRUE(WaitUntil(arrived, kGenerous));
    for (const auto& [chat, texts] : EventsPerChat(FBot)) {
        std::set<QString> seen;
        for (const QString& text : texts)
            EXPECT_TRUE(seen.insert(text).second)
                << "chat " << chat << ": sent twice: " << text.toStdString();
    }
    std::multiset<QString> smsTexts;
    for (const TFakeSmsGateway::TRequest& request : FSms.Requests())
        if (request.Path == QLatin1String("/sms/send"))
            smsTexts.insert(request.Field(QStringLiteral("msg")));
    for (const QString& text : smsTexts)
        EXPECT_EQ(smsTexts.count(text), 1u) << "SMS sent twice: " << text.toStdString();
}

// 40 chats, 10 events, against a server that refuses (429) whatever breaks Telegram's limits:
// the pacer keeps within them. The limits run 2.5 times faster than Telegram's, on both sides,
// so that the test takes seconds.
TEST(DeliveryPacing, FortyChatsTenEventsWithoutA429)
{
    TTempAppData appData;
    TFakeBotApi::TLimits limits;
    limits.Bot = {30, 400ms};
    limits.PrivateChat = {3, 1200ms};
    limits.GroupChat = {20, 24000ms};
    std::mutex lock;
    std::map<qint64, std::vector<QString>> sent;
    TFakeBotApi bot(
        QString::fromLatin1(TFakeBotApi::kToken),
        [&](const TFakeBotApi::TRequest& request) {
            if (request.Method != QLatin1String("sendMessage"))
                return;
            std::lock_guard hold(lock);
            // Events that waited for one chat arrive together, in one message.
            const QString text = request.Params.value(QStringLiteral("text")).toString();
            for (const QString& event : text.split(QStringLiteral("\n\n")))
                sent[request.Params.value(QStringLiteral("chat_id")).toVariant().toLongLong()].push_back(
                    event.trimmed());
        },
        {std::chrono::milliseconds(0), limits});
    TScopedEnv url("PELORIN_TELEGRAM_API_URL", bot.BaseUrl());
    TScopedEnv noProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"));
    TReportRecorder reports;
    TDriverOptions options = FastOptions();
    options.TgRateBot = {30, 400ms};
    options.TgRatePrivateChat = {3, 1200ms};
    options.TgRateGroupChat = {20, 24000ms};
    options.TelegramApiUrl = bot.BaseUrl();

    const auto testDriver = MakeTestDriver(options, reports);
    TKvBotDriver& driver = *testDriver;
    driver.SetTgMessFrm(QStringLiteral("$Mn&"));
    std::vector<qint64> chats = Chats(38);
    chats.push_back(-2001); // two groups among them
    chats.push_back(-2002);
    driver.SetTgAdd(Lines(chats));
    driver.SetTgId(QString::fromLatin1(TFakeBotApi::kToken));
    driver.SetTgEn(true);
    for (int i = 0; i < 10; ++i)
        driver.EnqueueMes(Event(i));
    const auto chatsReached = [&] {
        std::lock_guard hold(lock);
        return sent.size();
    };
    EXPECT_TRUE(WaitUntil([&] { return driver.TgPending() == 0 && chatsReached() == chats.size(); }, 120s));
    driver.Destroy();
    EXPECT_EQ(bot.TooManyRequests(), 0u);
    std::lock_guard hold(lock);
    ASSERT_EQ(sent.size(), chats.size());
    for (const qint64 chat : chats)
        EXPECT_EQ(sent[chat], EventTexts(0, 10)) << chat;
}

TEST_F(Delivery, A429ForOneChatLeavesTheOthersAlone)
{
    FBot.QueueReply(QStringLiteral("sendMessage"), 429,
                    TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests: retry after 3600"), 3600));
    // One message per event, so that the requests show what each chat was asked.
    TDriverOptions options = OnTheManualClock();
    options.TgJoinMessages = false;
    Start({111}, {}, options);
    FDriver->EnqueueMes(Event(0));
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 1, kGenerous));
    FDriver->SetTgAdd(Lines({111, 222, 333}));
    for (int i = 1; i <= 3; ++i)
        FDriver->EnqueueMes(Event(i));
    // The 429 holds the other chats for at most a second.
    ASSERT_TRUE(AdvanceUntil(
        FClock, [&] { return FBot.Requests(QStringLiteral("sendMessage")).size() >= 7; }, 100ms));
    const auto heldSince = FClock.Now();
    // The other chats' messages leave the outbox once their answers are in; 111's four stay.
    EXPECT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Obj == TobjTg && r.Status == TstSendMes; },
                                 6, kGenerous));
    EXPECT_TRUE(WaitUntil([&] { return FDriver->TgPending() <= 4; }));
    // Nothing more comes while the clock stands: 111 waits for its pause, the others are done.
    const auto sent = SentPerChat(FBot);
    EXPECT_EQ(sent.at(111), std::vector<QString>{EventText(0)}) << "held for an hour, asked once";
    EXPECT_EQ(sent.at(222), EventTexts(1, 4));
    EXPECT_EQ(sent.at(333), EventTexts(1, 4));
    EXPECT_EQ(FDriver->TgPending(), 4u);
    // Five minutes on, still within the hour and the maximum age (10 min), the stop waits neither
    // for 111's pause nor for its drain limit (10 s): the four held messages are counted, and the
    // drain, which tries whatever is due before its limit, has not asked 111 again.
    FClock.Advance(5min);
    EXPECT_TRUE(StopWithoutTimePassing());
    EXPECT_EQ(ReportedUndelivered(), 4u);
    EXPECT_EQ(SentPerChat(FBot).at(111).size(), 1u);
    EXPECT_LT(FClock.Now() - heldSince, 10min);
}

TEST_F(Delivery, ARefusalIsReportedOnceAndNotRetried)
{
    FBot.QueueReply(QStringLiteral("sendMessage"), 400,
                    TFakeBotApi::Refusal(400, QStringLiteral("Bad Request: chat not found")));
    Start({111}, {QStringLiteral("70000000001")});
    FSms.QueueReply(
        200,
        QByteArray(
            R"({"status":"ERROR","status_code":207,"status_text":"На этот номер нельзя отправлять сообщения"})"));
    FDriver->EnqueueMes(Event(0));
    ASSERT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Status == TstConErr; }, 2, kGenerous));
    // Not retried: the refused messages have left the outboxes, so nothing is left to try again.
    EXPECT_TRUE(WaitUntil([&] { return FDriver->TgPending() == 0 && FDriver->SmsRuPending() == 0; }));
    EXPECT_EQ(FBot.Requests(QStringLiteral("sendMessage")).size(), 1u);
    EXPECT_EQ(FSms.Requests().size(), 2u); // the balance and the one refused SMS
    const std::vector<TReport> tgErrors = ReportsOf(TobjTg, TstConErr);
    ASSERT_EQ(tgErrors.size(), 1u);
    EXPECT_EQ(tgErrors[0].Mess, QStringLiteral("ETgApiError Bad Request: chat not found (чат 111)"));
    const std::vector<TReport> smsErrors = ReportsOf(TobjSmsru, TstConErr);
    ASSERT_EQ(smsErrors.size(), 1u);
    EXPECT_EQ(smsErrors[0].Mess, QStringLiteral("70000000001: На этот номер нельзя отправлять сообщения"));
    EXPECT_TRUE(ReportsOf(TobjTg, TstSendMes).empty());
    Stop();
    EXPECT_EQ(ReportedUndelivered(), 0u);
}

// A message older than the maximum age is given up once, with its reason, chat and age.
TEST_F(Delivery, GivenUpAtTheMaximumAgeWithReasonChatAndAge)
{
    TDriverOptions options = OnTheManualClock();
    options.DeliveryMaxAge = 1500ms;
    Start({111}, {}, options);
    for (int i = 0; i < 30; ++i)
        FBot.QueueReply(QStringLiteral("sendMessage"), 502,
                        TFakeBotApi::Refusal(502, QStringLiteral("Bad Gateway")));
    FDriver->EnqueueMes(Event(0));
    const auto givenUp = [](const TReport& r) {
        return r.Obj == TobjTg && r.Mess.contains(QStringLiteral("не доставлено за"));
    };
    // Small steps: the attempts themselves take real time, in which the clock must not run far.
    ASSERT_TRUE(AdvanceUntil(
        FClock, [&] { return FReports.WaitFor(givenUp, 1, 0ms); }, 10ms));
    const std::vector<TReport> errors = ReportsOf(TobjTg, TstConErr);
    ASSERT_EQ(errors.size(), 2u) << "Telegram failing, once; the message given up, once";
    EXPECT_EQ(errors[0].Mess, QStringLiteral("Telegram не принимает сообщения: ETgApiError Bad Gateway"));
    // Given up at 1.5 s; a loaded machine may come to it a little later.
    const QRegularExpressionMatch givenUpAt =
        QRegularExpression(
            QStringLiteral(
                "^ETgApiError Bad Gateway \\(чат 111\\): не доставлено за (\\d+) с, больше не отправляется$"))
            .match(errors[1].Mess);
    ASSERT_TRUE(givenUpAt.hasMatch()) << errors[1].Mess.toStdString();
    EXPECT_GE(givenUpAt.captured(1).toInt(), 1);
    EXPECT_LE(givenUpAt.captured(1).toInt(), 10);
    EXPECT_GT(FBot.Requests(QStringLiteral("sendMessage")).size(), 2u);
}

struct TSmsStartCase {
    const char* Name;
    QString Key; // the account key the settings keep
    bool Delivered;
};

// At a start, the settings have the SMS channel on, but its client is set up only when the
// channel is switched on (as the window and the headless runner do just after the driver's Init):
// events that come in between wait for it and get their SMS. A channel without a key refuses
// them as before.
TEST_F(Delivery, EventsDuringTheSmsChannelsStartGetTheirSms)
{
    const std::vector<TSmsStartCase> cases{
        {"with a key: held until the channel is up", QStringLiteral("demo-key"), true},
        {"without a key: refused", QString(), false},
    };
    const QString number = QStringLiteral("70000000001");
    for (const TSmsStartCase& c : cases) {
        // A first run leaves the channel on in the settings file.
        Start({}, {number});
        FDriver->SetSmsRuId(c.Key);
        FDriver->Destroy();
        FDriver.reset();
        FReports.Clear();
        const std::size_t before = FSms.Requests().size();

        TDriverOptions options = FastOptions();
        options.SmsApiUrl = FSms.BaseUrl();
        FDriver = MakeTestDriver(options, FReports);
        FDriver->SetLogSmsRu(true);
        ASSERT_TRUE(FDriver->SmsRuEn()) << c.Name;
        for (int i = 0; i < 3; ++i)
            FDriver->EnqueueMes(Event(i));
        if (c.Delivered) {
            ASSERT_TRUE(WaitUntil([&] { return FDriver->SmsRuPending() == 3; })) << c.Name;
            EXPECT_TRUE(ReportsOf(TobjSmsru, TstConErr).empty()) << c.Name;
        } else {
            ASSERT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Obj == TobjSmsru; }, 3, kGenerous))
                << c.Name;
        }
        FDriver->SetSmsRuEn(true); // the channel is up
        const auto sendMes = [](const TReport& r) { return r.Obj == TobjSmsru && r.Status == TstSendMes; };
        if (c.Delivered) {
            ASSERT_TRUE(FReports.WaitFor(sendMes, 3, kGenerous)) << c.Name;
        }
        EXPECT_TRUE(WaitUntil([&] { return FDriver->SmsRuPending() == 0; })) << c.Name;
        std::vector<QString> sms;
        const std::vector<TFakeSmsGateway::TRequest> requests = FSms.Requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            if (requests[i].Path == QLatin1String("/sms/send"))
                sms.push_back(requests[i].Field(QStringLiteral("msg")).trimmed());
        EXPECT_EQ(sms, c.Delivered ? EventTexts(0, 3) : std::vector<QString>{}) << c.Name;
        const std::vector<TReport> errors = ReportsOf(TobjSmsru, TstConErr);
        EXPECT_EQ(errors.size(), c.Delivered ? 0u : 3u) << c.Name;
        for (const TReport& error : errors)
            EXPECT_EQ(error.Mess, number + QStringLiteral(": SMS шлюз не подключен: не задан api_id"))
                << c.Name;
        FDriver->Destroy();
        FDriver.reset();
    }
}

TEST_F(Delivery, TheBoundReportsItsDrops)
{
    TDriverOptions options = OnTheManualClock();
    options.OutboxCapacity = 5;
    // One message per send: a joined retry would take every waiting message under way at once, and
    // messages under way are never dropped for newer ones.
    options.TgJoinMessages = false;
    Start({111}, {}, options);
    FBot.Down();
    for (int i = 0; i < 20; ++i)
        FDriver->TgPostMes(111, QString(), EventText(i));
    EXPECT_EQ(FDriver->TgPending(), 5u);
    StopMovingTheClock(); // through the drain limit, with the network still away
    std::size_t dropped = 0;
    for (const TReport& report : ReportsOf(TobjTg, TstConErr)) {
        const QString prefix = QStringLiteral("Очередь Telegram переполнена: отброшено старых сообщений: ");
        if (report.Mess.startsWith(prefix))
            dropped += report.Mess.mid(prefix.size()).toULongLong();
    }
    EXPECT_EQ(dropped, 15u);
    EXPECT_EQ(ReportedUndelivered(), 5u);
}

struct TStopCase {
    const char* Name;
    std::function<void(TFakeBotApi&, TFakeSmsGateway&)> Arrange;
    bool SmsOnWhileStopping; // the channel is switched on on another thread just before the stop
    std::size_t Undelivered;
    std::size_t Cut; // requests the stop cut off: they may have arrived, and are said apart
};

// Whatever hangs when the program is told to stop, the stop ends within 16 s, with the
// default drain limit, and says what it left undelivered and what it cut off under way.
TEST(DeliveryAtStop, EndsWithinSixteenSecondsWhateverHangs)
{
    const std::vector<TStopCase> cases{
        {"a 429 wait",
         [](TFakeBotApi& bot, TFakeSmsGateway&) {
             bot.QueueReply(
                 QStringLiteral("sendMessage"), 429,
                 TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests: retry after 60"), 60));
         },
         false, 3, 0},
        {"a dripping answer",
         [](TFakeBotApi& bot, TFakeSmsGateway&) {
             bot.QueueDrip(QStringLiteral("sendMessage"), QJsonObject{{QStringLiteral("ok"), true}}, 1s);
         },
         false, 2, 1},
        {"a stalled getUpdates",
         [](TFakeBotApi& bot, TFakeSmsGateway&) {
             bot.QueueDrip(QStringLiteral("getUpdates"), QJsonObject{{QStringLiteral("ok"), true}}, 1s);
         },
         false, 0, 0},
        {"a stalled balance query",
         [](TFakeBotApi&, TFakeSmsGateway& sms) {
             sms.QueueReply(200, QByteArray(R"({"status":"OK","balance":1})"));
             sms.SetSilent(true);
         },
         true, 0, 0},
    };
    for (const TStopCase& c : cases) {
        TTempAppData appData;
        TFakeBotApi bot;
        TFakeSmsGateway sms;
        TScopedEnv tgUrl("PELORIN_TELEGRAM_API_URL", bot.BaseUrl());
        TScopedEnv smsUrl("PELORIN_SMS_API_URL", sms.BaseUrl());
        TScopedEnv noProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"));
        c.Arrange(bot, sms);
        TReportRecorder reports;
        TDriverOptions options; // the program's own limits
        options.TgPollInterval = 50ms;
        options.TelegramApiUrl = bot.BaseUrl();
        options.SmsApiUrl = sms.BaseUrl();
        auto driver = MakeTestDriver(options, reports);
        driver->SetTgMessFrm(QStringLiteral("$Mn&"));
        driver->SetTgAdd(QStringLiteral("111"));
        driver->SetTgId(bot.Token());
        driver->SetSmsRuId(QStringLiteral("demo-key"));
        driver->SetTgEn(true);
        std::thread switching;
        if (c.SmsOnWhileStopping) {
            switching = std::thread([&] { driver->SetSmsRuEn(true); });
            ASSERT_TRUE(sms.WaitForRequests(1, kGenerous)) << c.Name;
        } else if (c.Undelivered + c.Cut > 0) {
            for (int i = 0; i < 3; ++i)
                driver->EnqueueMes(Event(i));
            ASSERT_TRUE(bot.WaitForRequests(QStringLiteral("sendMessage"), 1, kGenerous)) << c.Name;
        } else {
            ASSERT_TRUE(bot.WaitForRequests(QStringLiteral("getUpdates"), 1, kGenerous)) << c.Name;
        }
        std::this_thread::sleep_for(200ms);
        const auto start = TClock::now();
        driver->Destroy();
        const auto took = TClock::now() - start;
        if (switching.joinable())
            switching.join();
        EXPECT_LT(took, 16s) << c.Name;
        std::printf("stop with %s: %.1f s\n", c.Name, std::chrono::duration<double>(took).count());
        const bool reported = reports.WaitFor(
            [&](const TReport& r) { return r.Mess == kStopReport.arg(c.Undelivered); }, 1, 0ms);
        EXPECT_EQ(reported, c.Undelivered > 0) << c.Name;
        const bool cutReported = reports.WaitFor(
            [&](const TReport& r) {
                return r.Mess == QStringLiteral("Отправка прервана остановкой, сообщения могли дойти и не "
                                                "отправляются повторно: %1")
                                     .arg(c.Cut);
            },
            1, 0ms);
        EXPECT_EQ(cutReported, c.Cut > 0) << c.Name;
        driver.reset();
    }
}

} // namespace
