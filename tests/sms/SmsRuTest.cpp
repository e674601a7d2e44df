#include "sms/SmsChannel.h"

#include "core/Settings.h"
#include "core/StatusSink.h"
#include "sms/SmsRuBalans.h"
#include "sms/SmsRuClient.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;
using TReports = std::vector<TReport>;
using TFields = std::vector<std::pair<QString, QString>>;

const QString kKey = QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555");

TEST(SmsRuBalans, ReadsTheReplyMembers)
{
    struct TCase {
        const char* Body;
        TSmsRuBalans Expected;
    };
    const TCase cases[] = {
        {R"({"status":"OK","status_code":100,"balance":123.45})", {"123.45", "OK", 100, ""}},
        {R"({"balance" : 100.10 , "status":"OK"})", {"100.10", "OK", 0, ""}},
        {R"({"sms":{"7900":{"balance":1}},"balance":4.5e2,"status":"OK"})", {"4.5e2", "OK", 0, ""}},
        {R"({"balance":"77.5","status":"OK"})", {"77.5", "OK", 0, ""}},
        {R"({"status":"ERROR","status_code":200,"status_text":"Неправильный api_id"})",
         {"", "ERROR", 200, "Неправильный api_id"}},
        {R"({"status":"ok","extra":[1,2,{"a":"}"}]})", {"", "ok", 0, ""}},
        {R"(<html>502 Bad Gateway</html>)", {}},
        {R"([{"status":"OK"}])", {}},
        {"", {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TSmsRuBalans::FromJson(QByteArray(c.Body)), c.Expected) << c.Body;
}

// An SMS's request is built without sending anything, and whoever carries it sends what Send
// sends; its reply is read from the answer alone.
TEST(SmsRuClient, ASendIsARequestAndItsReply)
{
    TFakeSmsGateway gateway;
    const TSmsRuClient client(gateway.BaseUrl());
    const QString message = QStringLiteral("Иванов И. Вход & 100% +1=2\n14.11");
    const THttpRequest request = client.SendRequest(kKey, QStringLiteral("79001234567"), message);
    EXPECT_TRUE(gateway.Requests().empty());
    gateway.QueueReply(200, R"({"status":"OK","status_code":100,"balance":4.2})");
    const TSmsRuClient::TReply reply = TSmsRuClient::ReplyOf(THttpClient().Execute(request));
    EXPECT_TRUE(reply.Accepted());
    const auto sent = gateway.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Path, QStringLiteral("/sms/send"));
    EXPECT_EQ(sent[0].Fields,
              (TFields{{"api_id", kKey}, {"to", "79001234567"}, {"msg", message}, {"json", "1"}}));

    // An aborted request is no answer: neither accepted nor read as the gateway's refusal.
    THttpResponse cut;
    cut.Failure = QStringLiteral("aborted");
    cut.MayHaveReached = true;
    cut.Aborted = true;
    const TSmsRuClient::TReply aborted = TSmsRuClient::ReplyOf(cut);
    EXPECT_TRUE(aborted.Failed);
    EXPECT_TRUE(aborted.Aborted);
    EXPECT_TRUE(aborted.MayHaveReached);
    EXPECT_FALSE(aborted.Accepted());
    EXPECT_EQ(aborted.Reason(), QStringLiteral("aborted"));
}

// The SMS channel alone, on the fake gateway, with a short first back-off.
class SmsRuTest : public ::testing::Test {
protected:
    SmsRuTest() { FStatus.SetLogState(FRecorder.Sink()); }

    static TSmsOutbox::TOptions QuickDelivery()
    {
        TSmsOutbox::TOptions delivery;
        delivery.Rules.FirstBackoff = 100ms;
        return delivery;
    }

    // What the SmsRuEn switch does: the channel starts with the key of the settings, or stops.
    void SwitchOn(const QString& key = kKey)
    {
        FSettings.Set(&TConf::SmsRuId, key);
        FSms.SmsRuInit(key);
    }
    void SwitchOff() { FSms.SmsRuInit(QString()); }

    TFakeSmsGateway FGateway;
    TReportRecorder FRecorder; // outlives the channel's last reports
    TStatusSink FStatus;
    TSettings FSettings;
    TSmsChannel FSms{FGateway.BaseUrl(), FSettings, FStatus, QuickDelivery()};
};

TEST_F(SmsRuTest, SwitchOnReportsTheBalanceOrTheRefusal)
{
    struct TCase {
        int Status;
        const char* Body;
        TReport Expected;
    };
    const TCase cases[] = {
        {200,
         R"({"status":"OK","status_code":100,"balance":123.45})",
         {TobjSmsru, TstConNorm, "Баланс: 123.45"}},
        {200, R"({"status":"OK","balance":100.10})", {TobjSmsru, TstConNorm, "Баланс: 100.10"}},
        {200,
         R"({"status":"ERROR","status_code":200,"status_text":"Неправильный api_id"})",
         {TobjSmsru, TstConErr, "Неправильный api_id"}},
        {200, R"({"status":"ok","balance":5,"status_text":"регистр"})", {TobjSmsru, TstConErr, "регистр"}},
        // Without the gateway's own text the report says the HTTP status and how the body starts.
        {200, R"(<html>oops</html>)", {TobjSmsru, TstConErr, "HTTP 200 OK: <html>oops</html>"}},
        {404,
         R"({"status":"ERROR","status_text":"Нет такого метода"})",
         {TobjSmsru, TstConErr, "Нет такого метода"}},
        {500,
         R"({"status":"OK","balance":1})",
         {TobjSmsru, TstConErr, R"(HTTP 500 Internal Server Error: {"status":"OK","balance":1})"}},
        {503, R"()", {TobjSmsru, TstConErr, "HTTP 503 Service Unavailable"}},
    };
    for (const TCase& c : cases) {
        FRecorder.Clear();
        FGateway.QueueReply(c.Status, c.Body);
        SwitchOn();
        EXPECT_EQ(FRecorder.Reports(), TReports{c.Expected}) << c.Body;
    }
    const auto requests = FGateway.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].Path, QStringLiteral("/my/balance"));
    EXPECT_EQ(requests[0].ContentType, QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(requests[0].Fields, (TFields{{"api_id", kKey}, {"json", "1"}}));
}

TEST_F(SmsRuTest, EmptyKeyAndSwitchOffAreSilent)
{
    SwitchOn(QString());
    EXPECT_TRUE(FRecorder.Reports().empty());
    EXPECT_TRUE(FGateway.Requests().empty());

    // Dispatch may still hand an SMS over: refused with a report, nothing sent.
    EXPECT_TRUE(FSms.SmsRuSend(QStringLiteral("79001234567"), QStringLiteral("Вход"),
                               std::chrono::steady_clock::now()));
    ASSERT_TRUE(FRecorder.WaitFor([](const TReport&) { return true; }));
    ASSERT_EQ(FRecorder.Reports().size(), 1u);
    EXPECT_EQ(FRecorder.Reports()[0],
              (TReport{TobjSmsru, TstConErr, "79001234567: SMS шлюз не подключен: не задан api_id"}));
    EXPECT_TRUE(FGateway.Requests().empty());

    FRecorder.Clear();
    SwitchOn();
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    SwitchOff();
    EXPECT_EQ(FSms.StopDelivery(std::chrono::steady_clock::now()), 0u);
    EXPECT_EQ(FRecorder.Reports().size(), 1u); // the balance, nothing for the SMS stop
    EXPECT_EQ(FGateway.Requests().size(), 1u);
}

// The outbox sends and reports each SMS once: sent (when LogSmsRu is on), refused by the gateway
// (final), or, for a gateway in trouble (HTTP 5xx), tried again; the trouble and its end are
// reported once each.
TEST_F(SmsRuTest, SendReportsByOutcomeAndLogSwitch)
{
    struct TCase {
        bool LogSmsRu;
        int Status;
        const char* Body;
        TReports Expected;
    };
    const QString message = QStringLiteral("Иванов И. Вход 14.11.2024 13:30 & 100% +1=2");
    const TReport sentReport{TobjSmsru, TstSendMes, QStringLiteral("79001234567: ") + message};
    const char* ok =
        R"({"status":"OK","status_code":100,"sms":{"79001234567":{"status":"OK"}},"balance":4.2})";
    const char* refused = R"({"status":"ERROR","status_code":202,"status_text":"Неправильно указан номер"})";
    const TReport refusedReport{TobjSmsru, TstConErr, "79001234567: Неправильно указан номер"};
    const TCase cases[] = {
        {false, 200, ok, {}},
        {true, 200, ok, {sentReport}},
        // Every failure names the number and says why.
        {false, 200, refused, {refusedReport}},
        {true, 200, refused, {refusedReport}},
        {true,
         200,
         R"({"status":"Ok"})",
         {{TobjSmsru, TstConErr, R"(79001234567: HTTP 200 OK: {"status":"Ok"})"}}},
        {false,
         200,
         R"([{"status":"ERROR"}])",
         {{TobjSmsru, TstConErr, R"(79001234567: HTTP 200 OK: [{"status":"ERROR"}])"}}},
        {false, 302, "", {{TobjSmsru, TstConErr, "79001234567: HTTP 302 Found"}}},
        // The gateway turned it away for now: tried again (and then taken), the trouble said once.
        {false,
         429,
         "Too many\r\n requests",
         {{TobjSmsru, TstConErr, "SMS шлюз недоступен: HTTP 429 Too Many Requests: Too many requests"},
          {TobjSmsru, TstConNorm, "SMS шлюз снова доступен"}}},
        {true,
         502,
         "",
         {{TobjSmsru, TstConErr, "SMS шлюз недоступен: HTTP 502 Bad Gateway"},
          {TobjSmsru, TstConNorm, "SMS шлюз снова доступен"},
          sentReport}},
    };
    SwitchOn();
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    // The key is read at every send, so a change counts from the next SMS on.
    FSettings.Set(&TConf::SmsRuId, QStringLiteral("new-key"));
    std::size_t requests = 1;
    for (const TCase& c : cases) {
        FRecorder.Clear();
        FSettings.SetSwitch(TSwitch::LogSmsRu, c.LogSmsRu);
        FGateway.QueueReply(c.Status, c.Body);
        EXPECT_TRUE(FSms.SmsRuSend(QStringLiteral("79001234567"), message, std::chrono::steady_clock::now()))
            << c.Body;
        requests += c.Status >= 500 || c.Status == 429 ? 2 : 1;
        // Generous limits: a retry comes after its back-off, later still on a loaded machine.
        ASSERT_TRUE(FGateway.WaitForRequests(requests, 30s)) << c.Body;
        FRecorder.WaitFor([](const TReport&) { return true; }, c.Expected.size(), 30s);
        // Nothing more comes: the message is settled, and its reports come before that.
        ASSERT_TRUE(WaitUntil([this] { return FSms.Pending() == 0; })) << c.Body;
        EXPECT_EQ(FRecorder.Reports(), c.Expected) << c.Body;
    }
    const auto sent = FGateway.Requests();
    EXPECT_EQ(sent[1].Path, QStringLiteral("/sms/send"));
    EXPECT_EQ(sent[1].Fields,
              (TFields{{"api_id", "new-key"}, {"to", "79001234567"}, {"msg", message}, {"json", "1"}}));
}

// An SMS on its way to the gateway when the channel is switched off and on again may have gone
// out: the switch does not end it, it gets its answer, is reported once as sent and is not sent
// again.
TEST_F(SmsRuTest, AnSmsUnderWayAtASwitchIsSentOnce)
{
    FSettings.SetSwitch(TSwitch::LogSmsRu, true);
    SwitchOn();
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    FGateway.SetSilent(true);
    ASSERT_TRUE(FSms.SmsRuSend(QStringLiteral("79001234567"), QStringLiteral("Вход"),
                               std::chrono::steady_clock::now()));
    ASSERT_TRUE(FGateway.WaitForRequests(2));
    SwitchOff();
    FGateway.SetSilent(false);
    SwitchOn();
    ASSERT_TRUE(WaitUntil([this] { return FSms.Pending() == 0; }));
    std::size_t sends = 0;
    for (const TFakeSmsGateway::TRequest& request : FGateway.Requests())
        sends += request.Path == QLatin1String("/sms/send") ? 1 : 0;
    EXPECT_EQ(sends, 1u);
    const TReport sent{TobjSmsru, TstSendMes, QStringLiteral("79001234567: Вход")};
    EXPECT_TRUE(FRecorder.WaitFor([&sent](const TReport& report) { return report == sent; }));
    for (const TReport& report : FRecorder.Reports())
        EXPECT_NE(report.Status, TstConErr) << report.Mess.toStdString();
}

// A gateway that takes the request and never answers: the SMS may have gone out, so it is not
// sent again; it is reported once after the response time-out.
TEST_F(SmsRuTest, SilentGatewayIsReportedAfterAboutThreeSeconds)
{
    SwitchOn();
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    FRecorder.Clear();
    FGateway.SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FSms.SmsRuSend(QStringLiteral("79001234567"), QStringLiteral("Вход"),
                               std::chrono::steady_clock::now()));
    const bool reported = FRecorder.WaitFor(
        [](const TReport& r) {
            return r.Status == TstConErr && r.Mess.startsWith(QStringLiteral("79001234567: "));
        },
        1, 6s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    FGateway.SetSilent(false);
    ASSERT_TRUE(reported);
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 4500ms);
    ASSERT_TRUE(WaitUntil([this] { return FSms.Pending() == 0; })); // given up: never tried again
    EXPECT_EQ(FGateway.Requests().size(), 2u) << "not sent a second time";
    const TReports reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("SMS шлюз недоступен: ")));
    EXPECT_TRUE(reports[1].Mess.startsWith(QStringLiteral("79001234567: ")));
    EXPECT_TRUE(
        reports[1].Mess.endsWith(QStringLiteral("ответа нет, SMS могло уйти и не отправляется повторно")))
        << reports[1].Mess.toStdString();
}

// The SMS given up unanswered leaves the gateway failing with nothing more to send; the balance
// that the gateway answers at the next switch-on says it works again.
TEST_F(SmsRuTest, AnsweredBalanceEndsTheFailureOfAnUnansweredSms)
{
    SwitchOn();
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    FGateway.SetSilent(true);
    EXPECT_TRUE(FSms.SmsRuSend(QStringLiteral("79001234567"), QStringLiteral("Вход"),
                               std::chrono::steady_clock::now()));
    ASSERT_TRUE(WaitUntil([this] { return FSms.Figures().Delivery.GivenUp == 1; }));
    EXPECT_TRUE(FSms.Figures().Delivery.Failing);
    FGateway.SetSilent(false);
    FRecorder.Clear();
    SwitchOn();
    const TDeliveryFigures figures = FSms.Figures().Delivery;
    EXPECT_FALSE(figures.Failing);
    EXPECT_TRUE(figures.FailingSince.isNull());
    EXPECT_TRUE(FRecorder.WaitFor(
        [](const TReport& r) { return r.Mess == QStringLiteral("SMS шлюз снова доступен"); }));
    EXPECT_EQ(FGateway.Requests().size(), 3u) << "the SMS was not sent a second time";
}

// Run under tsan/asan: sends on several threads while the channel is switched on and off.
TEST_F(SmsRuTest, SwitchingWhileOtherThreadsSend)
{
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            while (!done) {
                accepted += FSms.SmsRuSend(QStringLiteral("79001234567"), QStringLiteral("Вход"),
                                           std::chrono::steady_clock::now())
                                ? 1
                                : 0;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    for (int i = 0; i < 8; ++i) {
        SwitchOn();
        std::this_thread::sleep_for(20ms);
        SwitchOff();
    }
    done = true;
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_GT(accepted, 0);
}

} // namespace
