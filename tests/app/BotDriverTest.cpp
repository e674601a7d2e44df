/*
 * Tests TKvBotDriver, built from an application path and options that include its UDP port. Each
 * test uses a temporary app-data folder so that settings are isolated. Covered here: default
 * state, dropping reports sent before a sink is set, setters writing into the TConf record, a port
 * conflict throwing, repeated Destroy, and concurrent reads during writes. Later groups drive the
 * Telegram channel against a fake bot API and replay a journal left by an earlier run under a
 * manual clock. The last group checks how DriverOptionsFromEnvironment reads the switch for joined
 * Telegram messages.
 */
#include "app/BotDriver.h"

#include "app/DriverOptions.h"
#include "core/StatusSink.h"
#include "delivery/Journal.h"
#include "telegram/TgCommands.h"
#include "tests/fakes/AdvanceUntil.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"
#include "tests/fakes/TestDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

TEST(BotDriver, NewDriverHasDefaultsAndListens)
{
    TTempAppData appData;
    // AnyFreePort lets the driver pick its own port, so a nonzero UdpPort shows it is listening.
    TKvBotDriver driver(QStringLiteral("/opt/kp/KestravaPelorin"), AnyFreePort());
    // With no saved settings in the temporary folder, the record equals a default TConf.
    EXPECT_EQ(driver.Conf(), TConf{});
    EXPECT_FALSE(driver.LogUdp());
    EXPECT_FALSE(driver.AutoLoadOnWin());
    EXPECT_NE(driver.UdpPort(), 0);
    EXPECT_EQ(driver.AppPath(), QStringLiteral("/opt/kp/KestravaPelorin"));
}

TEST(BotDriver, ReportsBeforeLogStateAreDropped)
{
    TTempAppData appData;
    TReportRecorder recorder; // outlives the driver, whose teardown still reports
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    // No sink is set yet, so this report is dropped and not replayed when the sink arrives.
    driver.DoLogState(TobjBase, TstProc, QStringLiteral("lost"));
    driver.SetLogState(recorder.Sink());
    driver.DoLogState(TobjTg, TstConErr, QStringLiteral("kept"));
    const std::vector<TReportRecorder::TReport> expected{{TobjTg, TstConErr, QStringLiteral("kept")}};
    EXPECT_EQ(recorder.Reports(), expected);
}

TEST(BotDriver, PropertiesWriteThroughToTheSettingsRecord)
{
    TTempAppData appData;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    // Each setter is read back through Conf(), except the Telegram log flag, which is read back
    // through LogTg().
    driver.SetTgId(QStringLiteral("123:abc"));
    driver.SetBdTmpLimit(37.5);
    driver.SetSmsRuMessFrm(QStringLiteral("%F %N"));
    driver.SetTgOnlyAdd(true);
    driver.SetMessFltr(QStringLiteral("a=b"));
    driver.SetLogTg(true);
    const TConf conf = driver.Conf();
    EXPECT_EQ(conf.TgId, QStringLiteral("123:abc"));
    EXPECT_EQ(conf.BdTmpLimit, 37.5);
    EXPECT_EQ(conf.SmsRuMessFrm, QStringLiteral("%F %N"));
    EXPECT_TRUE(conf.TgOnlyAdd);
    EXPECT_EQ(conf.MessFltr, QStringLiteral("a=b"));
    EXPECT_TRUE(driver.LogTg());
}

TEST(BotDriver, PortTakenFailsConstruction)
{
    TTempAppData appData;
    TKvBotDriver first(QStringLiteral("KestravaPelorin"), AnyFreePort());
    TDriverOptions same;
    same.UdpPort = first.UdpPort();
    // Binding a port already held by the first driver makes the constructor throw
    // std::runtime_error.
    EXPECT_THROW(TKvBotDriver(QStringLiteral("KestravaPelorin"), same), std::runtime_error);
}

TEST(BotDriver, DestroyTwiceIsHarmless)
{
    TTempAppData appData;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    // Destroy gives up the port, leaving UdpPort at 0, and a second call must not fail.
    driver.Destroy();
    driver.Destroy();
    EXPECT_EQ(driver.UdpPort(), 0);
}

// Readers on other threads never see a torn value while the owner writes (run under tsan).
TEST(BotDriver, PropertiesAreSafeAcrossThreads)
{
    TTempAppData appData;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    // The two values differ in length and script, so a torn read would show up as some third
    // string. An empty value is not counted. The reader also calls Conf() to copy the whole record
    // during the writes.
    const QString a = QStringLiteral("template A %F");
    const QString b = QStringLiteral("шаблон Б %N %O");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const QString seen = driver.TgMessFrm();
            if (!seen.isEmpty() && seen != a && seen != b)
                ++torn;
            (void)driver.Conf();
        }
    });
    // 20000 writes alternate between b and a, giving the reader many chances to overlap a write.
    for (int i = 0; i < 20000; ++i)
        driver.SetTgMessFrm(i % 2 ? a : b);
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// The driver's Telegram switch and sends are the channel's (tests/telegram/TgBotTest.cpp): the
// switch starts the bot with the stored token at an address that may end with "/", the sends pick
// their keyboards, and Destroy reports the bot's stop even when it never ran.
TEST(BotDriverTelegram, SwitchAndSendsReachTheChannel)
{
    TTempAppData appData;
    TFakeBotApi fake;
    TReportRecorder recorder;
    TDriverOptions options;
    options.TelegramApiUrl = fake.BaseUrl() + QStringLiteral("/"); // a trailing "/" is dropped
    // A short poll interval keeps the waits in this test brief.
    options.TgPollInterval = std::chrono::milliseconds(50);
    const auto driver = MakeTestDriver(options, recorder);

    driver->SetTgId(fake.Token());
    driver->SetTgEn(true);
    // Waiting for two setMyCommands requests shows the bot has started with the stored token
    // before the sends.
    ASSERT_TRUE(fake.WaitForRequests(QStringLiteral("setMyCommands"), 2));
    EXPECT_TRUE(driver->TgRunning());
    // Requests still go to <base>/bot<token>/<method>.
    EXPECT_EQ(fake.Requests(QStringLiteral("setMyCommands"))[0].Token, fake.Token());

    // The flag selects the keyboard: false sends no reply_markup, true sends remove_keyboard. The
    // contact request carries a keyboard, and the menu sends the help text, giving four
    // sendMessage requests in order. The photo goes through sendPhoto instead.
    EXPECT_TRUE(driver->TgSendText(42, QStringLiteral("событие"), false).Ok);
    EXPECT_TRUE(driver->TgSendText(42, QStringLiteral("событие"), true).Ok);
    EXPECT_TRUE(driver->TgSendContactRequest(42, QStringLiteral("Нажмите")).Ok);
    EXPECT_TRUE(driver->TgSendPhoto(42, QStringLiteral("Иванов Иван"), "jpeg").Ok);
    driver->TgSendMenu(42);
    const auto sent = fake.Requests(QStringLiteral("sendMessage"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(sent[0].Params.contains("reply_markup"));
    EXPECT_EQ(sent[1].Params.value("reply_markup").toObject(), (QJsonObject{{"remove_keyboard", true}}));
    EXPECT_TRUE(sent[2].Params.value("reply_markup").toObject().contains("keyboard"));
    EXPECT_EQ(sent[3].Params.value("text").toString(), TTgCommands::HelpText());
    EXPECT_EQ(fake.Requests(QStringLiteral("sendPhoto")).size(), 1u);

    // Turning the switch off stops the bot at once.
    driver->SetTgEn(false);
    EXPECT_FALSE(driver->TgRunning());
}

TEST(BotDriverTelegram, DestroyReportsTheStopEvenWhenTheBotNeverRan)
{
    TTempAppData appData;
    TReportRecorder recorder;
    const auto driver = MakeTestDriver(TDriverOptions(), recorder);
    // Telegram was never enabled, yet Destroy still reports exactly one TobjTg stop, with TStNone.
    driver->Destroy();
    std::vector<TReportRecorder::TReport> tg;
    for (const TReportRecorder::TReport& report : recorder.Reports())
        if (report.Obj == TobjTg)
            tg.push_back(report);
    EXPECT_EQ(
        tg, (std::vector<TReportRecorder::TReport>{{TobjTg, TStNone, QStringLiteral("Tg Bot остановлен")}}));
}

// The start takes up what the last run left before anything new: its young messages go out in
// their order, ahead of its events not yet dispatched; the old ones and those whose request was
// under way are settled with one report each, never sent (again).
TEST(BotDriverJournal, StartTakesUpWhatTheLastRunLeft)
{
    TTempAppData appData;
    TFakeBotApi fake;
    TManualClock clock;
    ASSERT_TRUE(QDir().mkpath(appData.Path() + QStringLiteral("/KestravaPelorin")));
    QFile settings(appData.Path() + QStringLiteral("/KestravaPelorin/Config.kvf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The saved settings turn Telegram on with the fake's token and list "100", the key the
    // journal messages below are addressed to.
    settings.write(QStringLiteral(R"({"tgId":"%1","tgEn":true,"tgMessFrm":"$Mn&","tgOnlyAdd":true,)"
                                  R"("tgAdd":"100"})")
                       .arg(fake.Token())
                       .toUtf8());
    settings.close();
    const QString path = appData.Path() + QStringLiteral("/journal.sqlite");
    const QDateTime now = clock.WallNow();
    // Builds a Telegram message for key "100" stamped minutesOld minutes before the clock's
    // current wall time.
    const auto message = [&](const QString& text, int minutesOld) {
        IJournal::TMessage left;
        left.Channel = QString::fromLatin1(IJournal::kChannelTelegram);
        left.Key = QStringLiteral("100");
        left.Text = text;
        left.Since = now.addSecs(-60 * minutesOld);
        return left;
    };
    {
        TStatusSink status;
        TJournal journal(path, status, clock);
        journal.AddMessage(message(QStringLiteral("старое"), 11));
        journal.Begin({journal.AddMessage(message(QStringLiteral("начатое"), 1))});
        journal.AddMessage(message(QStringLiteral("первое"), 3));
        journal.AddMessage(message(QStringLiteral("второе"), 2));
        // This undispatched event is one minute old, so it goes out as "третье", after the two
        // young messages.
        journal.AddEvent(QStringLiteral("DateTime:14.11.2024 10:00, IsKeyEvent:1, Message:третье"),
                         now.addSecs(-60), false);
        journal.Written(
            journal.AddEvent(QStringLiteral("DateTime:14.11.2024 10:00, IsKeyEvent:1, Message:давнее"),
                             now.addSecs(-11 * 60), false));
    }

    TReportRecorder recorder;
    TDriverOptions options;
    options.Clock = &clock;
    options.TelegramApiUrl = fake.BaseUrl();
    options.Journal = true;
    options.JournalPath = path;
    options.TgJoinMessages = false; // one request per message shows their order
    const auto driver = MakeTestDriver(options, recorder);
    // Init runs before Telegram is switched on, so the journal is read before the bot starts
    // sending.
    driver->Init();
    driver->SetTgEn(true);
    // Advances the manual clock until three messages have been sent, failing if that never
    // happens.
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return fake.Requests(QStringLiteral("sendMessage")).size() >= 3; },
        std::chrono::milliseconds(100)));
    std::vector<QString> texts;
    for (const TFakeBotApi::TRequest& request : fake.Requests(QStringLiteral("sendMessage")))
        texts.push_back(request.Params.value(QStringLiteral("text")).toString().trimmed());
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("первое"), QStringLiteral("второе"),
                                           QStringLiteral("третье")}));
    const std::vector<TReportRecorder::TReport> reports = recorder.Reports();
    // Counts the TobjServMes reports that carry TstConErr and exactly the given text; each
    // settlement must be reported once.
    const auto reported = [&](const QString& text) {
        return std::count_if(reports.begin(), reports.end(), [&](const auto& report) {
            return report.Obj == TobjServMes && report.Status == TstConErr && report.Mess == text;
        });
    };
    EXPECT_EQ(reported(QStringLiteral("Не доставлено после перезапуска (старше 10 мин): 2")), 1);
    EXPECT_EQ(reported(QStringLiteral(
                  "Отправка прервана перезапуском, сообщения могли дойти и не отправляются повторно: 1")),
              1);
    driver->Destroy();
}

struct TJoinSwitchCase {
    const char* Value;
    bool Joined;
};

// Joined Telegram messages are on unless the environment turns them off; a value it does not
// know as "no" leaves them on.
TEST(DriverOptions, JoinedTelegramMessagesTurnOffByEnvironment)
{
    // The empty value keeps the switch on. "0", "off", " No " and "FALSE" turn it off, which shows
    // surrounding spaces and letter case are ignored. "1" and "yes" leave it on.
    const std::vector<TJoinSwitchCase> cases{
        {"", true},       {"0", false}, {"off", false}, {" No ", false},
        {"FALSE", false}, {"1", true},  {"yes", true},
    };
    for (const TJoinSwitchCase& c : cases) {
        // The variable is set only for this loop pass, so each case is read on its own.
        const TScopedEnv join("PELORIN_TG_JOIN_MESSAGES", QString::fromLatin1(c.Value));
        EXPECT_EQ(DriverOptionsFromEnvironment().TgJoinMessages, c.Joined) << '"' << c.Value << '"';
    }
}

} // namespace
