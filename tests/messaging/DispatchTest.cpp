// The whole road of an event: a datagram or a direct dispatch, the phone rows of a real SQLite
// installation, and the loopback Bot API and SMS gateway that record what they receive. Who gets
// an event, by the settings and the phone rows, is in DispatcherTest.cpp.

#include "app/BotDriver.h"
#include "messaging/Dispatcher.h"
#include "messaging/FormatMes.h"

#include "tests/fakes/AdvanceUntil.h"
#include "tests/fakes/DatabaseLock.h"
#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/FakeTdsServer.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"
#include "tests/messaging/SampleEvent.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;

// The rows of the sample event's employee's two phones in the demo data.
const QString kPhone1 = QStringLiteral("F0000003-0000-4000-8000-000000000003");
const QString kPhone2 = QStringLiteral("F0000004-0000-4000-8000-000000000004");
const QString kP1 = QStringLiteral("77055550001"); // stored as "+7" "705" "5550001"
const QString kP2 = QStringLiteral("77272223344");
const QString kTgTemplate = QStringLiteral("$Ln&$Fn&$Mn&");
const QString kSmsTemplate = QStringLiteral("$Lw&$Dn&$Mn&");

// How long the database may take in these tests, and how old an event held for its subscribers
// may be when they are served.
struct TDriverSetup {
    std::chrono::milliseconds DbLogin{300};
    std::chrono::milliseconds DbCommand{300};
    std::chrono::milliseconds DeliveryMaxAge{std::chrono::minutes(10)};
    // The driver's ages, pauses and stop limits run on the fixture's manual clock.
    bool OnManualClock = false;
};

class Dispatch : public ::testing::Test {
protected:
    Dispatch()
        : Dispatch(TDriverSetup{})
    {
    }

    // Starts the driver on the installation as it is; a fixture that points the installation
    // elsewhere first passes nothing and starts the driver itself.
    explicit Dispatch(std::optional<TDriverSetup> start)
        : FNoProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"))
    {
        if (start)
            StartDriver(*start);
    }

    void StartDriver(const TDriverSetup& setup)
    {
        SetPhone(kPhone1, QStringLiteral("+7"), QStringLiteral("TgBot333"));
        SetPhone(kPhone2, QStringLiteral("7"), QString());
        TDriverOptions options;
        options.TelegramApiUrl = FBot.BaseUrl();
        options.SmsApiUrl = FSms.BaseUrl();
        options.TgPollInterval = 50ms;
        options.LogStartDelay = 0ms;
        options.LogPollPause = 30ms;
        options.LogStopWait = 50ms;
        options.DbLoginTimeout = setup.DbLogin;
        options.DbCommandTimeout = setup.DbCommand;
        options.DeliveryMaxAge = setup.DeliveryMaxAge;
        options.DbFirstPause = 1000ms;
        if (setup.OnManualClock)
            options.Clock = &FClock;
        // Telegram's pacing (three messages per private chat in 3 s) is tested with the delivery;
        // here it would only stretch the time an extra chat waits for its fourth event.
        options.TgRatePrivateChat = {};
        // One message per event, so that the requests show who got which event (and how often):
        // joining the events that wait for one chat is tested with the delivery.
        options.TgJoinMessages = false;
        FDriver = MakeTestDriver(options, FReports);
        // The start's check of the database runs at Init, as the program's owners call it.
        FDriver->Init();
        FDriver->SetTgId(FBot.Token());
        FDriver->SetTgMessFrm(kTgTemplate);
        FDriver->SetSmsRuId(QStringLiteral("demo-key"));
        FDriver->SetSmsRuMessFrm(kSmsTemplate);
        FDriver->SetTgAdd(QStringLiteral("111\r\n222=Проходная"));
        FDriver->SetMessFltr(QStringLiteral("Проходная=DriversId$") + kGate);
        FDriver->SetSmsRuAdd(QStringLiteral("+70000000001\r\n70000000002"));
        FDriver->SetLogTg(true);
        // The start's check reports the version before anything a test does with the database.
        FDriver->WaitDatabaseStart();
    }

    ~Dispatch() override { FDriver.reset(); }

    void SwitchOn()
    {
        FDriver->SetTgEn(true);
        FDriver->SetSmsRuEn(true);
        ASSERT_TRUE(FSms.WaitForRequests(1)); // the balance
    }

    void SetPhone(const QString& id, const QString& country, const QString& description) const
    {
        FDemo.Exec(QStringLiteral("update PhoneNumbers set CountryCode=?, Description=? where _id=?"),
                   {country, description, id});
    }

    template <typename T>
    static std::vector<T> Sorted(std::vector<T> values)
    {
        std::sort(values.begin(), values.end());
        return values;
    }

    // Waits until the outboxes have nothing left.
    void WaitDelivered() const
    {
        const auto deadline =
            std::chrono::steady_clock::now() + 30s; // a sanitizer build on a loaded machine is slow
        while ((FDriver->TgPending() > 0 || FDriver->SmsRuPending() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }

    // The chats that got a message, in numeric order: chats are served concurrently, so the order
    // of arrival across chats means nothing.
    std::vector<qint64> Chats() const
    {
        WaitDelivered();
        std::vector<qint64> chats;
        for (const TFakeBotApi::TRequest& request : FBot.Requests(QStringLiteral("sendMessage")))
            chats.push_back(request.Params.value(QStringLiteral("chat_id")).toVariant().toLongLong());
        return Sorted(chats);
    }

    std::vector<QString> SmsNumbers() const
    {
        WaitDelivered();
        std::vector<QString> numbers;
        for (const TFakeSmsGateway::TRequest& request : FSms.Requests())
            if (request.Path.endsWith(QLatin1String("/sms/send")))
                numbers.push_back(request.Field(QStringLiteral("to")));
        return Sorted(numbers);
    }

    std::vector<TReport> ReportsOf(Tobj obj, TStatus status) const
    {
        std::vector<TReport> found;
        for (const TReport& report : FReports.Reports())
            if (report.Obj == obj && report.Status == status)
                found.push_back(report);
        return found;
    }

    void SendDatagram(const QString& text) const
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(FDriver->UdpPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray payload = text.toUtf8();
        ::sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        ::close(fd);
    }

    TDemoInstallation FDemo;
    TFakeBotApi FBot;
    TFakeSmsGateway FSms;
    TScopedEnv FNoProxy;
    TManualClock FClock;      // outlives the driver
    TReportRecorder FReports; // outlives the driver, whose teardown still reports
    std::unique_ptr<TKvBotDriver> FDriver;
};

// The worked example, through a real datagram: extra chats (one filtered), the subscriber, then
// SMS to the extra numbers and to both phones of the employee. The chats and numbers are served
// concurrently, so only who got what is compared, not the order across recipients.
TEST_F(Dispatch, DatagramReachesEveryRecipient)
{
    SwitchOn();
    SendDatagram(QStringLiteral("DateTime:14.11.2024 13:30:00, IsKeyEvent:1, DriverId:%1, EmployeeId:{%2}, "
                                "Message:Вход, DriverName:Турникет проходной, "
                                "EmployeeFullName:Сидоров Пётр Алексеевич")
                     .arg(kGate, kEmployee.toLower()));
    ASSERT_TRUE(FSms.WaitForRequests(5));
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 3));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222, 333}));
    EXPECT_EQ(SmsNumbers(), Sorted(std::vector<QString>{QStringLiteral("70000000001"),
                                                        QStringLiteral("70000000002"), kP1, kP2}));

    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QString tgText = FormatMes(Event(), kTgTemplate, ru);
    EXPECT_EQ(
        FBot.Requests(QStringLiteral("sendMessage")).back().Params.value(QStringLiteral("text")).toString(),
        tgText);
    EXPECT_EQ(FSms.Requests().back().Field(QStringLiteral("msg")), FormatMes(Event(), kSmsTemplate, ru));
    ASSERT_TRUE(
        FReports.WaitFor([](const TReport& r) { return r.Obj == TobjTg && r.Status == TstSendMes; }, 3));
    std::vector<QString> sent;
    for (const TReport& report : ReportsOf(TobjTg, TstSendMes))
        sent.push_back(report.Mess);
    EXPECT_EQ(Sorted(sent),
              (std::vector<QString>{QStringLiteral("111: () ") + tgText, QStringLiteral("222: () ") + tgText,
                                    QStringLiteral("333: (") + kP1 + QStringLiteral(") ") + tgText}));
}

// While the database is out of reach (here a locked file) the extra recipients get every event at
// once. The events are held for the subscriber and the employee's phones, who get each of them
// once when the phone rows can be read again, with no new event to set it off. The outage is
// reported when it begins and when it ends; nothing goes undelivered.
TEST_F(Dispatch, AnUnreachableDatabaseHoldsUpNoExtraRecipient)
{
    SwitchOn();
    const QString datagram = QStringLiteral("DateTime:14.11.2024 13:30:00, IsKeyEvent:1, DriverId:%1, "
                                            "EmployeeId:{%2}, Message:Вход, DriverName:Турникет проходной, "
                                            "EmployeeFullName:Сидоров Пётр Алексеевич")
                                 .arg(kGate, kEmployee);
    {
        TDatabaseLock lock(FDemo.DatabasePath());
        for (std::size_t event = 1; event <= 3; ++event) {
            const auto start = std::chrono::steady_clock::now();
            SendDatagram(datagram);
            ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 2 * event));
            ASSERT_TRUE(FSms.WaitForRequests(1 + 2 * event));
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << event;
        }
        EXPECT_EQ(Chats(), (std::vector<qint64>{111, 111, 111, 222, 222, 222}));
    }
    // The outage is reported once, naming the lock. On a loaded machine (ThreadSanitizer in CI) the
    // events can go on without their lookups having met the lock, and then there is no outage to
    // report: what the test holds to is that nothing waits, nothing is lost and nothing comes twice.
    const std::vector<TReport> lost = ReportsOf(TobjBase, TstConErr);
    ASSERT_LE(lost.size(), 1u);
    for (const TReport& report : lost)
        EXPECT_TRUE(report.Mess.contains(QStringLiteral("locked"))) << report.Mess.toStdString();

    // After the pause (1 s, or 2 s when a slow machine let a second try fail in the lock).
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 9, 20s));
    ASSERT_TRUE(FSms.WaitForRequests(1 + 2 * 3 + 2 * 3, 20s));
    // A later event goes to the subscriber after the held ones: none of them came twice.
    SendDatagram(datagram);
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 12));
    ASSERT_TRUE(FSms.WaitForRequests(1 + 2 * 4 + 2 * 4));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 111, 111, 111, 222, 222, 222, 222, 333, 333, 333, 333}));
    const std::vector<QString> numbers = SmsNumbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), kP1), 4);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), kP2), 4);

    const std::vector<TReport> fine = ReportsOf(TobjBase, TstConNorm); // the start's version, then this
    EXPECT_EQ(std::count_if(fine.begin(), fine.end(),
                            [](const TReport& r) { return r.Mess == QStringLiteral("Связь восстановлена"); }),
              std::ptrdiff_t(lost.size()));
    EXPECT_EQ(ReportsOf(TobjBase, TstConErr).size(), lost.size());
    FDriver->Destroy();
    EXPECT_TRUE(ReportsOf(TobjServMes, TstProc).empty());
}

// Events are held for their subscribers no longer than the delivery's maximum age.
class DispatchWithAShortMaxAge : public Dispatch {
protected:
    DispatchWithAShortMaxAge()
        : Dispatch(std::nullopt)
    {
        StartDriver({.DeliveryMaxAge = 1500ms, .OnManualClock = true});
    }
};

// An event that is older than the maximum age when its phone rows can be read again is not
// delivered to its subscriber late: it is counted and said; a new event is served in full.
TEST_F(DispatchWithAShortMaxAge, AnEventHeldTooLongIsCountedNotDelivered)
{
    SwitchOn();
    const QString datagram = QStringLiteral("DateTime:14.11.2024 13:30:00, IsKeyEvent:1, DriverId:%1, "
                                            "EmployeeId:{%2}, Message:Вход, DriverName:Турникет проходной, "
                                            "EmployeeFullName:Сидоров Пётр Алексеевич")
                                 .arg(kGate, kEmployee);
    {
        TDatabaseLock lock(FDemo.DatabasePath());
        SendDatagram(datagram);
        ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 2));
        ASSERT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Status == TstConErr; }));
        FClock.Advance(1600ms); // the held event grows older than the maximum age
    }
    // The database answers again (once the pause is over), before the next event comes.
    const auto answered = [this] { return !FDriver->GetEmpPhones(kEmployee).isEmpty(); };
    ASSERT_TRUE(AdvanceUntil(FClock, answered, 100ms));
    SendDatagram(datagram);
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 5));
    const QString unserved = QStringLiteral("Без связи с базой не доставлено подписчикам и на телефоны "
                                            "сотрудников событий: 1");
    ASSERT_TRUE(FReports.WaitFor([&](const TReport& r) { return r.Mess == unserved; }, 1, 20s));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 111, 222, 222, 333}));
    FDriver->Destroy();
    EXPECT_EQ(ReportsOf(TobjServMes, TstProc), (std::vector<TReport>{{TobjServMes, TstProc, unserved}}));
}

// The same road on SQL Server through unixODBC and FreeTDS: the loopback stand-in answers the
// start's check and the phone lookup with the demo's rows of the employee.
class DispatchOnSqlServer : public Dispatch {
protected:
    DispatchOnSqlServer()
        : Dispatch(std::nullopt)
    {
        FTds.Answer(QStringLiteral("FROM variables"),
                    {{QStringLiteral("name"), QStringLiteral("value")},
                     {{QStringLiteral("version"), QStringLiteral("3.5.2.1")}}});
        FTds.Answer(QStringLiteral("from PhoneNumbers P"),
                    {{QStringLiteral("Description"), QStringLiteral("Phone")},
                     {{QStringLiteral("TgBot333"), kP1}, {QString(), kP2}}});
        FDemo.WriteServerConfig(QStringLiteral("<?xml version=\"1.0\"?>\n<config>\n"
                                               "  <SqlServerInstance>127.0.0.1,%1</SqlServerInstance>\n"
                                               "  <SqlServerLogin>kv_reader</SqlServerLogin>\n"
                                               "  <SqlServerPassword>secret</SqlServerPassword>\n"
                                               "</config>\n")
                                    .arg(FTds.Port())
                                    .toUtf8());
        // FreeTDS gives a statement up after its own time-out (1 s, and 1 s more for the
        // cancellation); a login to a server that never answers takes the whole login time-out.
        StartDriver({.DbLogin = 10s, .DbCommand = 1s});
    }

    ~DispatchOnSqlServer() override { FDriver.reset(); } // before the server it may still talk to

    TFakeTdsServer FTds{TFakeTdsServer::TMode::Accept};
};

// A server that turns into a black hole after a good start: the extra recipients get the events
// that follow without waiting for it, the outage is reported once, the events whose subscribers
// and phones went unserved are counted at the stop, and the stop does not wait for a connection
// stuck in its login.
TEST_F(DispatchOnSqlServer, AServerThatFallsSilentHoldsUpNoExtraRecipient)
{
    SwitchOn();
    const QString datagram = QStringLiteral("DateTime:14.11.2024 13:30:00, IsKeyEvent:1, DriverId:%1, "
                                            "EmployeeId:{%2}, Message:Вход, DriverName:Турникет проходной, "
                                            "EmployeeFullName:Сидоров Пётр Алексеевич")
                                 .arg(kGate, kEmployee);
    SendDatagram(datagram);
    ASSERT_TRUE(FSms.WaitForRequests(1 + 4));
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 3));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222, 333}));
    EXPECT_EQ(SmsNumbers().back(), kP2);
    EXPECT_EQ(FTds.Logins().size(), 2u); // the start's check, then the dispatch

    FTds.GoSilent();
    std::size_t events = 0;
    const auto sendAndWaitForTheExtras = [&] {
        ++events;
        SendDatagram(datagram);
        return FBot.WaitForRequests(QStringLiteral("sendMessage"), 3 + 2 * events) &&
               FSms.WaitForRequests(5 + 2 * events);
    };
    // At most the lookup's patience per event, on a slow machine too.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sendAndWaitForTheExtras());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_TRUE(FReports.WaitFor([](const TReport& r) { return r.Obj == TobjBase && r.Status == TstConErr; },
                                 1, 20s));

    // After the pause one event tries the server again, on a new connection that sticks in the
    // login; the stop leaves it there.
    for (int i = 0; i < 10 && FTds.Accepted() < 3; ++i) {
        ASSERT_TRUE(sendAndWaitForTheExtras());
        for (int wait = 0; wait < 20 && FTds.Accepted() < 3; ++wait)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(FTds.Accepted(), 3);
    const auto stopAt = std::chrono::steady_clock::now();
    FDriver->Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);

    EXPECT_EQ(Chats().size(), 3 + 2 * events) << "the subscriber was not served in the outage";
    EXPECT_EQ(ReportsOf(TobjBase, TstConErr).size(), 1u);
    EXPECT_EQ(ReportsOf(TobjServMes, TstProc),
              (std::vector<TReport>{{TobjServMes, TstProc,
                                     QStringLiteral("Без связи с базой не доставлено подписчикам и на "
                                                    "телефоны сотрудников событий: %1")
                                         .arg(events)}}));
}

TEST_F(Dispatch, ChannelsOffSendNothingButThePhonesAreStillRead)
{
    FDemo.Exec(QStringLiteral("drop table PhoneNumbers"));
    FDriver->DispatchMes(Event());
    EXPECT_TRUE(Chats().empty());
    EXPECT_TRUE(FSms.Requests().empty());
    EXPECT_EQ(ReportsOf(TobjBase, TstProc).size(), 1u) << "the phone rows were queried";
}

TEST_F(Dispatch, RefusalsAreReportedAndTheNextRecipientsServed)
{
    SwitchOn();
    FBot.QueueReply(QStringLiteral("sendMessage"), 403,
                    TFakeBotApi::Refusal(403, QStringLiteral("Forbidden: bot was blocked by the user")));
    FSms.QueueReply(
        200,
        QStringLiteral(
            R"({"status":"ERROR","status_code":207,"status_text":"На этот номер нельзя отправлять сообщения"})")
            .toUtf8());
    FDriver->DispatchMes(Event());
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222, 333}));
    EXPECT_EQ(SmsNumbers().size(), 4u);

    const std::vector<TReport> tgErrors = ReportsOf(TobjTg, TstConErr);
    ASSERT_EQ(tgErrors.size(), 1u);
    EXPECT_TRUE(tgErrors[0].Mess.contains(QStringLiteral("Forbidden: bot was blocked by the user")));
    const std::vector<TReport> sent = ReportsOf(TobjTg, TstSendMes);
    ASSERT_EQ(sent.size(), 2u) << "the refused message is not logged as sent";
    const std::vector<TReport> smsErrors = ReportsOf(TobjSmsru, TstConErr);
    ASSERT_EQ(smsErrors.size(), 1u);
    // The numbers are served concurrently: any of them may have met the refusal.
    EXPECT_TRUE(smsErrors[0].Mess.endsWith(QStringLiteral(": На этот номер нельзя отправлять сообщения")));
}

TEST_F(Dispatch, TelegramOnWithoutABotIsReportedNotAFault)
{
    FDriver->SetTgId(QString());
    FDriver->SetTgEn(true);
    FDriver->DispatchMes(Event());
    WaitDelivered();
    EXPECT_EQ(ReportsOf(TobjTg, TstConErr).size(), 3u);
    EXPECT_TRUE(ReportsOf(TobjTg, TstSendMes).empty());
}

// The second road: rows of the event log above the temperature threshold are delivered the same
// way; rows at or below it are not.
TEST_F(Dispatch, HotLogRowsAreDeliveredLikeDatagrams)
{
    SwitchOn();
    FDriver->SetTgAdd(QStringLiteral("111"));
    FDriver->SetTgOnlyAdd(true);
    FDriver->SetSmsRuEn(false);
    FDriver->SetBdTmpLimit(37.2);
    FDriver->SetBdEn(true);
    ASSERT_TRUE(FReports.WaitFor(
        [](const TReport& r) { return r.Obj == TobjLog && r.Mess.contains(QStringLiteral("запущено")); }));
    const QString insert =
        QStringLiteral("insert into log (DateTime, LogMessageType, LogMessageSubType, Message, Details, "
                       "DriverID, EmployeeID,"
                       " AlcoholResult, AlcoholCheckState, TemperatureResult, TemperatureCheckState)"
                       " values ('2024-11-14 13:30:00', 1, 26, ?, '', ?, ?, 0, 0, ?, 1)");
    FDemo.Exec(insert, {QStringLiteral("Норма"), kGate, kEmployee, 372});
    FDemo.Exec(insert, {QStringLiteral("Жар"), kGate, kEmployee, 381});
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 1));
    // Further polls deliver nothing more: a later hot row is read after the first, in order, so
    // once it has come anything a poll read again would have come before it.
    FDemo.Exec(insert, {QStringLiteral("Озноб"), kGate, kEmployee, 390});
    ASSERT_TRUE(FBot.WaitForRequests(QStringLiteral("sendMessage"), 2));
    auto sent = FBot.Requests(QStringLiteral("sendMessage"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].Params.value(QStringLiteral("text")).toString().contains(QStringLiteral("Озноб")));
    sent.pop_back();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].Params.value(QStringLiteral("text")).toString().contains(QStringLiteral("Жар")));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 111}));
}

// Stopping while deliveries are slow: what the drain limit leaves undelivered is reported,
// counted in messages; the one whose request it cut off is said apart, as possibly delivered.
TEST(DispatchAtStop, UndeliveredMessagesAreReported)
{
    TTempAppData appData;
    TFakeBotApi bot;
    TScopedEnv noProxy("no_proxy", QStringLiteral("127.0.0.1,localhost"));
    for (int i = 0; i < 5; ++i)
        bot.QueueReply(QStringLiteral("sendMessage"), 200,
                       QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), QJsonObject{}}},
                       200ms);
    TReportRecorder reports;
    TDriverOptions options;
    options.TelegramApiUrl = bot.BaseUrl();
    options.DispatchDrainLimit = 100ms;
    // One message per request: joined, the five could go as one request that a slow machine had
    // already under way before the stop, and nothing would be left to report.
    options.TgJoinMessages = false;
    const auto testDriver = MakeTestDriver(options, reports);
    TKvBotDriver& driver = *testDriver;
    driver.SetLogTg(true);
    driver.SetTgId(bot.Token());
    driver.SetTgAdd(QStringLiteral("111"));
    driver.SetTgEn(true);
    for (int i = 0; i < 5; ++i)
        driver.EnqueueMes(Event());
    driver.Destroy();
    std::size_t sent = 0;
    for (const TReport& report : reports.Reports())
        sent += report.Status == TstSendMes ? 1 : 0;
    EXPECT_LT(sent, 5u);
    const auto count = [&](const QString& start) {
        for (const TReport& report : reports.Reports())
            if (report.Obj == TobjServMes && report.Mess.startsWith(start))
                return report.Mess.mid(start.size()).toULongLong();
        return 0ull;
    };
    const auto undelivered = count(QStringLiteral("Не доставлено событий при остановке: "));
    const auto cut = count(QStringLiteral("Отправка прервана остановкой, сообщения могли дойти и не "
                                          "отправляются повторно: "));
    EXPECT_EQ(undelivered + cut, 5 - sent);
    EXPECT_LE(cut, 1u) << "one chat: one request under way";
}

struct TChatCase {
    QString Text;
    std::optional<qint64> Expected;
};

TEST(ChatId, ParsesLikeTheSettingsWriteIt)
{
    const std::vector<TChatCase> cases{
        {QStringLiteral("123"), 123},
        {QStringLiteral("  -100123"), -100123},
        {QStringLiteral("+5"), 5},
        {QStringLiteral("$FF"), 255},
        {QStringLiteral("0x1f"), 31},
        {QStringLiteral("x10"), 16},
        {QStringLiteral("-$10"), -16},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("0"), 0},
        {QStringLiteral("123 "), std::nullopt},
        {QStringLiteral("1 2"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral("$"), std::nullopt},
        {QStringLiteral("ot333"), std::nullopt},
        {QStringLiteral("12a"), std::nullopt},
        {QStringLiteral("١٢"), std::nullopt},
    };
    for (const TChatCase& c : cases)
        EXPECT_EQ(ParseChatId(c.Text), c.Expected) << c.Text.toStdString();
}

TEST(ChatId, OnlyOneLeadingPlusIsRemoved)
{
    EXPECT_EQ(WithoutLeadingPlus(QStringLiteral("++7701")), QStringLiteral("+7701"));
    EXPECT_EQ(WithoutLeadingPlus(QStringLiteral("7701")), QStringLiteral("7701"));
    EXPECT_EQ(WithoutLeadingPlus(QString()), QString());
}

} // namespace
