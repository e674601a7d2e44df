/*
 * Runs the whole settings window against a fake Bot API server and a fake SMS gateway, with its
 * settings file in a fresh temporary application-data folder. The fixture points both channels at
 * the fakes through environment variables, and tests write settings before opening the window. The
 * window is opened with short polling delays, and its error and info boxes are recorded instead of
 * shown. Tests then find controls by object name, drive them by clicks, and spin the event loop
 * until the driver's work reaches the log, the status-bar panels and the tray. Later tests cover a
 * failed start, saving on close, tray behaviour, recipient capture and a sustained load of UDP
 * events.
 */
#include "ui/MainWindow.h"

#include "core/SettingsFile.h"
#include "intake/UdpListener.h"
#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/LoopbackSender.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/TempAppData.h"
#include "tests/ui/Screenshot.h"
#include "ui/ChannelPanel.h"
#include "ui/ChannelWorker.h"
#include "ui/LogFilter.h"
#include "ui/Section.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The window and the fakes answer through the event loop; a sanitizer build is slow.
constexpr int kWaitMs = 10000;

// Records a non-fatal failure naming the control when it is missing, and returns null in that
// case.
template <typename T = QWidget>
T* Control(const QWidget& window, const char* name)
{
    T* const control = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// Templates that differ per channel, so saved and reloaded values can be told apart.
const QString kTgMessFrm = QStringLiteral("%F %N — %M");
const QString kSmsMessFrm = QStringLiteral("%N %M %T");

// A window against the fake Bot API and SMS gateway, with its settings in a fresh folder. Error
// boxes and the capture dialog are recorded instead of shown.
class MainWindowTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the fakes come before the environment guards,
    // so their base URLs exist when the guards set the variables. The Telegram URL gets a trailing
    // slash and the SMS one does not.
    MainWindowTest()
        : FTgUrl("PELORIN_TELEGRAM_API_URL", FBotApi.BaseUrl() + QStringLiteral("/"))
        , FSmsUrl("PELORIN_SMS_API_URL", FGateway.BaseUrl())
    {
    }

    // The settings file the window reads at start and writes on close, under the temporary folder.
    QString SettingsPath() const { return FAppData.Path() + QStringLiteral("/KestravaPelorin/Config.kvf"); }

    void WriteSettings(const TConf& conf) const
    {
        // Creates the program's folder before saving, since a fresh temporary folder does not have
        // one.
        QDir().mkpath(FAppData.Path() + QStringLiteral("/KestravaPelorin"));
        SettingsFile::Save(SettingsPath(), conf);
    }

    // Reads back what the window saved, for checks made after it closes.
    TConf SavedSettings() const
    {
        TConf conf;
        SettingsFile::Load(SettingsPath(), conf);
        return conf;
    }

    // Both channels enabled against the fakes: the fake bot's token, distinct templates for each
    // channel, one extra recipient for each, and a temperature limit of 37.5.
    static TConf BothChannelsOn()
    {
        TConf conf;
        conf.TgId = QString::fromLatin1(TFakeBotApi::kToken);
        conf.TgEn = true;
        conf.TgMessFrm = kTgMessFrm;
        conf.SmsRuId = QStringLiteral("SMS-KEY-1");
        conf.SmsRuEn = true;
        conf.SmsRuMessFrm = kSmsMessFrm;
        conf.TgAdd = QStringLiteral("111111=Вход");
        conf.SmsRuAdd = QStringLiteral("79001234567");
        conf.BdTmpLimit = 37.5;
        return conf;
    }

    // Port 0 is the default. Passing a port that is already in use makes the driver's start fail,
    // as the failed-start test does.
    std::unique_ptr<TFMain> OpenWindow(quint16 udpPort = 0)
    {
        TFMainOptions options;
        options.AppPath = QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin");
        options.Driver = DriverOptionsFromEnvironment();
        options.Driver.UdpPort = udpPort;
        // Short Telegram polling and log start delays keep each test quick.
        options.Driver.TgPollInterval = 50ms;
        options.Driver.LogStartDelay = 100ms;
        // A test can set FAdjustDriver before opening the window to change further driver options.
        if (FAdjustDriver)
            FAdjustDriver(options.Driver);
        options.ShowError = [this](const QString& message) { FErrors.push_back(message); };
        options.ShowInfo = [this](const QString& message) { FInfos.push_back(message); };
        options.TrayAvailable = [this] { return FTrayAvailable; };
        auto window = std::make_unique<TFMain>(std::move(options));
        // The driver starts in the background, so every test begins only once the window is no
        // longer busy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
        return window;
    }

    bool LogHas(const TFMain& window, const QString& text) const { return LogCount(window, text) > 0; }

    // Counts rows whose message equals the text exactly. Only rows the model still keeps are
    // counted, and it keeps at most MaxEntries.
    static int LogCount(const TFMain& window, const QString& text)
    {
        const TLogModel& model = window.LogModel();
        int count = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row, TLogModel::ColMess)).toString() == text)
                ++count;
        return count;
    }

    TTempAppData FAppData;
    TFakeBotApi FBotApi;
    TFakeSmsGateway FGateway;
    TScopedEnv FTgUrl;
    TScopedEnv FSmsUrl;
    std::vector<QString> FErrors;
    std::vector<QString> FInfos;
    // Read at every check, so a test can change it between the windows it opens.
    bool FTrayAvailable = true;
    std::function<void(TDriverOptions&)> FAdjustDriver;
};

TEST_F(MainWindowTest, EveryControlCarriesItsNameAndText)
{
    const std::unique_ptr<TFMain> window = OpenWindow();
    // The window's accessible description repeats its object name, as every control's does below.
    EXPECT_EQ(window->objectName(), QStringLiteral("FMain"));
    EXPECT_EQ(window->accessibleDescription(), QStringLiteral("FMain"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KestravaPelorin v.7.2"));
    EXPECT_EQ(window->size(), QSize(1232, 594));

    const struct {
        const char* Name;
        const char16_t* Text;
    } texts[] = {
        {"ChAutoLoad", u"Старт вместе с Windows"},
        {"ChLogUdp", u"Логирование вх. сообщений от реакций"},
        {"BtReactCreate", u"Создать реакцию в ПО"},
        {"BtMessFltr", u"Редактор фильтров"},
        {"ChBdEn", u"Активировать"},
        {"ChLogBd", u"Логирование событий"},
        {"ChTgEn", u"Активировать Bot"},
        {"BtTgFrmt", u"Примеры шаблонов"},
        {"ChTgAdd", u"Только на доп. id"},
        {"BtTgAddUser", u"Доб. получателей"},
        {"ChLogTg", u"Логирование сообщений"},
        {"ChSmsRuEn", u"Активировать"},
        {"BtSmsRuFrmt", u"Примеры шаблонов"},
        {"ChSmsRuAdd", u"Только на доп. номера"},
        {"ChLogSmsRu", u"Логирование исх. сообщений"},
        {"BtTgTest", u"Тестовое сообщение"},
        {"BtSmsTest", u"Тестовое сообщение"},
    };
    // Each button's accessible description is its object name, and its accessible name is its
    // visible text.
    for (const auto& c : texts) {
        auto* const control = Control<QAbstractButton>(*window, c.Name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(), QString::fromUtf16(c.Text)) << c.Name;
        EXPECT_EQ(control->accessibleDescription(), QLatin1String(c.Name));
        EXPECT_EQ(control->accessibleName(), QString::fromUtf16(c.Text)) << c.Name;
    }

    const struct {
        const char* Name;
        int Height;
    } memos[] = {{"MeTgId", 42},    {"MeTgMessFrm", 71},    {"MeTgAdd", 71},
                 {"MeSmsRuId", 42}, {"MeSmsRuMessFrm", 71}, {"MeSmsRuAdd", 71}};
    for (const auto& c : memos) {
        auto* const memo = Control<QPlainTextEdit>(*window, c.Name);
        ASSERT_NE(memo, nullptr);
        // Every memo is 262 pixels wide; the id memos are 42 high and the rest 71.
        EXPECT_EQ(memo->size(), QSize(262, c.Height)) << c.Name;
        EXPECT_EQ(memo->accessibleDescription(), QLatin1String(c.Name));
    }

    auto* const spTmp = Control<QDoubleSpinBox>(*window, "SpTmp");
    EXPECT_EQ(spTmp->minimum(), 36.6);
    EXPECT_EQ(spTmp->maximum(), 39.0);
    EXPECT_EQ(spTmp->singleStep(), 0.1);
    auto* const grid = Control<QTableView>(*window, "GrdLog");
    EXPECT_EQ(grid->accessibleDescription(), QStringLiteral("GrdLog"));
    EXPECT_EQ(grid->model()->columnCount(), 4);

    // The groups in their order; the database group exists but is never shown.
    const QList<TSection*> groups = window->findChildren<TSection*>();
    // findChildren lists the groups in creation order, and the table below relies on that order.
    ASSERT_EQ(groups.size(), 4);
    const struct {
        const char16_t* Caption;
        bool Shown;
        bool Open;
    } expected[] = {{u"Основные настройки", true, true},
                    {u"Обработка событий из базы", false, false},
                    {u"Telegram", true, true},
                    {u"Сервис SMS.RU", true, false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(groups[i]->Header()->text(), QString::fromUtf16(expected[i].Caption));
        // isHidden reads the group's own hidden flag, so the check works while the window has not
        // been shown.
        EXPECT_EQ(!groups[i]->isHidden(), expected[i].Shown) << i;
        EXPECT_EQ(groups[i]->IsOpen(), expected[i].Open) << i;
    }
}

TEST_F(MainWindowTest, BothChannelsOnAtStartAreStartedAndLocked)
{
    // With both channels on, the start calls getMe on the fake bot and asks the gateway for the
    // balance before any check runs.
    WriteSettings(BothChannelsOn());
    const std::unique_ptr<TFMain> window = OpenWindow();
    ASSERT_NE(window->Driver(), nullptr);
    EXPECT_TRUE(FErrors.empty());
    EXPECT_TRUE(window->Driver()->TgRunning());
    EXPECT_TRUE(FBotApi.WaitForRequests(QStringLiteral("getMe"), 1));
    EXPECT_TRUE(FGateway.WaitForRequests(1)); // the balance
    EXPECT_TRUE(QTest::qWaitFor([&] { return LogHas(*window, QStringLiteral("Tg Bot запущен")); }, kWaitMs));

    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeTgId")->toPlainText(),
              QString::fromLatin1(TFakeBotApi::kToken));
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeTgMessFrm")->toPlainText(), kTgMessFrm);
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeSmsRuMessFrm")->toPlainText(), kSmsMessFrm);
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeSmsRuAdd")->toPlainText(), QStringLiteral("79001234567"));
    EXPECT_DOUBLE_EQ(Control<QDoubleSpinBox>(*window, "SpTmp")->value(), 37.5);
    // With a channel on, its id, template, extra recipients and example button are locked. The
    // add-user button stays usable, since it works through the running bot.
    for (const char* name : {"MeTgId", "MeTgMessFrm", "MeTgAdd", "BtTgFrmt", "MeSmsRuId", "MeSmsRuMessFrm",
                             "MeSmsRuAdd", "BtSmsRuFrmt"})
        EXPECT_FALSE(Control(*window, name)->isEnabled()) << name;
    EXPECT_TRUE(Control(*window, "BtTgAddUser")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*window, "ChTgEn")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*window, "ChSmsRuEn")->isChecked());

    // A dozen reports from three threads, for the picture of a working window.
    TKvBotDriver* const driver = window->Driver();
    // Each thread calls DoLogState directly. The reports cross to the window through its event
    // loop, which the wait below spins.
    std::thread datagrams([driver] {
        for (const char* text :
             {"Message:Вход, EmployeeFullName:Иванов Иван Иванович, DriverName:Турникет 1",
              "Message:Выход, EmployeeFullName:Петрова Анна Сергеевна, DriverName:Турникет 2"})
            driver->DoLogState(TobjServMes, TstRecMes, QString::fromUtf8(text));
    });
    std::thread bot([driver] {
        driver->DoLogState(TobjTg, TstSendMes, QStringLiteral("111111: Иванов Иван — Вход"));
        driver->DoLogState(TobjTg, TstConErr, QStringLiteral("Нет подключения к сети"));
        driver->DoLogState(TobjTg, TstConNorm, QStringLiteral("Подключение к сети"));
    });
    std::thread base([driver] {
        driver->DoLogState(TobjBase, TstConErr,
                           QStringLiteral("Ошибка подключения к базе данных:\nсервер не отвечает"));
        driver->DoLogState(TobjSmsru, TstSendMes, QStringLiteral("79001234567: Иванов Иван Вход 36,6"));
    });
    datagrams.join();
    bot.join();
    base.join();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return LogHas(*window, QStringLiteral("Подключение к сети")); }, kWaitMs));
    window->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-both-channels-on")).isEmpty());

    // The SMS group opened, the Telegram group closed.
    const QList<TSection*> groups = window->findChildren<TSection*>();
    ASSERT_EQ(groups.size(), 4);
    // By creation order, groups[2] is Telegram and groups[3] is SMS. Each header click toggles its
    // group, closing the open Telegram group and opening the closed SMS one.
    groups[2]->Header()->click();
    groups[3]->Header()->click();
    EXPECT_FALSE(groups[2]->IsOpen());
    EXPECT_TRUE(groups[3]->IsOpen());
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-sms-group-open")).isEmpty());
}

// The panels count what the outboxes did: sends, refusals (not delivered), and the balance the
// gateway gave; during a Telegram outage the dot turns red and the tooltip names the failure.
TEST_F(MainWindowTest, StatusBarPanelsFollowTheOutboxes)
{
    WriteSettings(BothChannelsOn());
    const std::unique_ptr<TFMain> window = OpenWindow();
    TKvBotDriver* const driver = window->Driver();
    ASSERT_NE(driver, nullptr);
    const TChannelPanel& tg = window->TgPanel();
    const TChannelPanel& sms = window->SmsPanel();
    for (const TChannelPanel* panel : {&tg, &sms}) {
        EXPECT_EQ(panel->accessibleDescription(), panel->objectName());
        EXPECT_EQ(panel->accessibleName(), panel->Text());
    }
    EXPECT_EQ(window->findChild<TChannelPanel*>(QStringLiteral("StTg")), &tg);
    EXPECT_EQ(window->findChild<TChannelPanel*>(QStringLiteral("StSms")), &sms);

    // The first sendMessage gets a 400 refusal, which the outbox gives up on rather than retrying:
    // GivenUp reaches 1.
    FBotApi.QueueReply(QStringLiteral("sendMessage"), 400,
                       TFakeBotApi::Refusal(400, QStringLiteral("Bad Request: chat not found")));
    FGateway.WaitForRequests(1); // the balance, before the sends' answers
    // The gateway's next answer goes to the first SMS send. It reports an error status inside an
    // HTTP 200 reply, and the panel counts it as not delivered.
    FGateway.QueueReply(
        200,
        R"({"status":"ERROR","status_code":207,"status_text":"На этот номер нельзя отправлять сообщения"})");
    // Sending to 222222 first and waiting until it is given up on makes the refusal hit that
    // message, not the two that follow.
    ASSERT_TRUE(driver->TgPostMes(222222, QString(), QStringLiteral("refused")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->TgFigures().Delivery.GivenUp == 1; }, kWaitMs));
    for (const char* text : {"one", "two"})
        ASSERT_TRUE(driver->TgPostMes(111111, QString(), QString::fromLatin1(text)));
    for (const char* text : {"refused", "one", "two"})
        ASSERT_TRUE(driver->SmsRuSend(QStringLiteral("79001234567"), QString::fromLatin1(text)));
    // Two delivered, none waiting and one given up on each channel. The SMS balance is the one the
    // fake gateway answered at start.
    const QString tgText = QStringLiteral("Telegram: отправлено 2, ждут 0, не доставлено 1");
    const QString smsText = QStringLiteral("SMS: отправлено 2, ждут 0, не доставлено 1, баланс 250.75");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tg.Text() == tgText && sms.Text() == smsText; }, kWaitMs))
        << tg.Text().toStdString() << " / " << sms.Text().toStdString();
    EXPECT_EQ(tg.accessibleName(), tgText);
    EXPECT_EQ(sms.accessibleName(), smsText);
    EXPECT_EQ(HealthOf(tg.State()), THealth::Working);
    EXPECT_EQ(HealthOf(sms.State()), THealth::Working);
    EXPECT_TRUE(tg.toolTip().contains(QStringLiteral("Bad Request: chat not found")))
        << tg.toolTip().toStdString();
    // A refusal is not an outage: the tray stays plain and quiet.
    EXPECT_EQ(window->Tray().ToolTip(), QStringLiteral("KestravaPelorin\nTelegram: работает\nSMS: работает"));
    EXPECT_FALSE(window->Tray().Overlay().isValid());
    EXPECT_TRUE(window->Tray().Balloons().isEmpty());
    window->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-counts")).isEmpty());

    // Down makes the fake bot unreachable, so the next send fails and Telegram's health turns to
    // Failing. The message stays waiting.
    FBotApi.Down();
    ASSERT_TRUE(driver->TgPostMes(111111, QString(), QStringLiteral("during the outage")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return HealthOf(tg.State()) == THealth::Failing; }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tg.toolTip().contains(QStringLiteral("нет связи с")); }, kWaitMs))
        << tg.toolTip().toStdString();
    EXPECT_EQ(HealthOf(sms.State()), THealth::Working) << "one channel's outage leaves the other";
    const TTrayIcon& tray = window->Tray();
    // The tray overlay takes the failing colour, while the SMS line stays as "работает".
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.Overlay() == HealthColor(THealth::Failing); }, kWaitMs));
    EXPECT_TRUE(tray.ToolTip().contains(QStringLiteral("\nTelegram: нет связи с ")))
        << tray.ToolTip().toStdString();
    EXPECT_TRUE(tray.ToolTip().endsWith(QStringLiteral("\nSMS: работает"))) << tray.ToolTip().toStdString();
    // Exactly one balloon is shown, without the time or count that the tooltip carries.
    EXPECT_EQ(tray.Balloons(), QStringList{QStringLiteral("Telegram: нет связи")});
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-telegram-failing")).isEmpty());
    EXPECT_FALSE(SaveIconScreenshot(tray.Icon(), 64, QStringLiteral("tray-telegram-failing")).isEmpty());

    // Once the fake is back, the held message goes out: sends rise from 2 to 3 and the refusal
    // count stays at 1.
    FBotApi.Up();
    ASSERT_TRUE(QTest::qWaitFor([&] { return HealthOf(tg.State()) == THealth::Working; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return tg.Text() == QStringLiteral("Telegram: отправлено 3, ждут 0, не доставлено 1"); },
        kWaitMs))
        << tg.Text().toStdString();
    // With both channels working again, the overlay is cleared and the tooltip returns to its
    // plain form.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.Overlay().isValid(); }, kWaitMs));
    EXPECT_EQ(tray.ToolTip(), QStringLiteral("KestravaPelorin\nTelegram: работает\nSMS: работает"));
}

TEST_F(MainWindowTest, BothChannelsOffLeaveEverythingEditable)
{
    // Default settings have both channels off.
    WriteSettings(TConf{});
    const std::unique_ptr<TFMain> window = OpenWindow();
    ASSERT_NE(window->Driver(), nullptr);
    for (const char* name : {"MeTgId", "MeTgMessFrm", "MeTgAdd", "BtTgFrmt", "BtTgAddUser", "MeSmsRuId",
                             "MeSmsRuMessFrm", "MeSmsRuAdd", "BtSmsRuFrmt", "ChTgEn", "ChSmsRuEn"})
        EXPECT_TRUE(Control(*window, name)->isEnabled()) << name;
    // A test needs its channel on.
    for (const char* name : {"BtTgTest", "BtSmsTest"})
        EXPECT_FALSE(Control(*window, name)->isEnabled()) << name;
    // Nothing is sent at start, so neither fake has seen a request.
    EXPECT_FALSE(window->Driver()->TgRunning());
    EXPECT_TRUE(FBotApi.Requests().empty());
    EXPECT_TRUE(FGateway.Requests().empty());
}

TEST_F(MainWindowTest, SwitchingTelegramTakesTheMemosAndLocksThem)
{
    const std::unique_ptr<TFMain> window = OpenWindow();
    TKvBotDriver* const driver = window->Driver();
    ASSERT_NE(driver, nullptr);
    auto* const chTgEn = Control<QCheckBox>(*window, "ChTgEn");
    Control<QPlainTextEdit>(*window, "MeTgId")->setPlainText(QString::fromLatin1(TFakeBotApi::kToken));
    Control<QPlainTextEdit>(*window, "MeTgMessFrm")->setPlainText(kTgMessFrm);
    Control<QPlainTextEdit>(*window, "MeTgAdd")->setPlainText(QStringLiteral("222222"));

    // Checking the box takes the memos' texts into the driver and starts the bot. The box stays
    // disabled until the start ends.
    chTgEn->click();
    EXPECT_FALSE(chTgEn->isEnabled()); // busy until the bot has started
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    EXPECT_TRUE(chTgEn->isEnabled());
    EXPECT_TRUE(driver->TgRunning());
    EXPECT_EQ(driver->TgId(), QString::fromLatin1(TFakeBotApi::kToken));
    EXPECT_EQ(driver->TgMessFrm(), kTgMessFrm);
    EXPECT_EQ(driver->TgAdd(), QStringLiteral("222222"));
    for (const char* name : {"MeTgId", "MeTgMessFrm", "MeTgAdd", "BtTgFrmt"})
        EXPECT_FALSE(Control(*window, name)->isEnabled()) << name;
    EXPECT_TRUE(Control(*window, "BtTgAddUser")->isEnabled());
    EXPECT_TRUE(FBotApi.WaitForRequests(QStringLiteral("getMe"), 1));

    // Unchecking stops the bot, disables the channel and unlocks the memos. The add-user button is
    // disabled while the bot is stopped.
    chTgEn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    EXPECT_FALSE(driver->TgRunning());
    EXPECT_FALSE(driver->TgEn());
    for (const char* name : {"MeTgId", "MeTgMessFrm", "MeTgAdd", "BtTgFrmt"})
        EXPECT_TRUE(Control(*window, name)->isEnabled()) << name;
    EXPECT_FALSE(Control(*window, "BtTgAddUser")->isEnabled());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return LogHas(*window, QStringLiteral("Tg Bot остановлен")); }, kWaitMs));
}

TEST_F(MainWindowTest, SwitchingSmsLocksItsMemosAndAsksForTheBalance)
{
    const std::unique_ptr<TFMain> window = OpenWindow();
    TKvBotDriver* const driver = window->Driver();
    ASSERT_NE(driver, nullptr);
    auto* const chSmsRuEn = Control<QCheckBox>(*window, "ChSmsRuEn");
    Control<QPlainTextEdit>(*window, "MeSmsRuId")->setPlainText(QStringLiteral("SMS-KEY-2"));
    Control<QPlainTextEdit>(*window, "MeSmsRuAdd")->setPlainText(QStringLiteral("79005556677"));

    chSmsRuEn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    // The first gateway request after enabling SMS is the balance, made with the key typed into
    // the memo.
    ASSERT_TRUE(FGateway.WaitForRequests(1));
    EXPECT_EQ(FGateway.Requests()[0].Path, QStringLiteral("/my/balance"));
    EXPECT_EQ(FGateway.Requests()[0].Field(QStringLiteral("api_id")), QStringLiteral("SMS-KEY-2"));
    EXPECT_EQ(driver->SmsRuAdd(), QStringLiteral("79005556677"));
    for (const char* name : {"MeSmsRuId", "MeSmsRuMessFrm", "MeSmsRuAdd", "BtSmsRuFrmt"})
        EXPECT_FALSE(Control(*window, name)->isEnabled()) << name;

    chSmsRuEn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    EXPECT_FALSE(driver->SmsRuEn());
    for (const char* name : {"MeSmsRuId", "MeSmsRuMessFrm", "MeSmsRuAdd", "BtSmsRuFrmt"})
        EXPECT_TRUE(Control(*window, name)->isEnabled()) << name;
}

// The driver cannot be built: the error box, then a window without driver whose controls all work.
TEST_F(MainWindowTest, FailedStartOpensTheWindowWithoutDriver)
{
    // Holding a UDP listener on a free port makes that port taken for the first case.
    const TUdpListener taken(0, [](const QByteArray&) {});
    const struct {
        const char* Name;
        quint16 Port;
        QByteArray SettingsFile;
        QString ErrorStart; // in the operator's language
    } cases[] = {
        {"port taken", taken.Port(), QByteArray(),
         QStringLiteral("Не удалось открыть UDP-порт %1 на 127.0.0.1: ").arg(taken.Port())},
        {"unreadable settings", 0, QByteArray("\"not an object\""),
         QStringLiteral("Не удалось прочитать файл настроек %1: в нём одно значение, а не объект JSON")
             .arg(SettingsPath())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FErrors.clear();
        // Each case starts without a settings file. The second case writes a lone JSON string,
        // which the loader refuses because it is not an object.
        QFile::remove(SettingsPath());
        if (!c.SettingsFile.isEmpty()) {
            QDir().mkpath(FAppData.Path() + QStringLiteral("/KestravaPelorin"));
            QFile file(SettingsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.SettingsFile);
        }
        std::unique_ptr<TFMain> window = OpenWindow(c.Port);
        EXPECT_EQ(window->Driver(), nullptr);
        // Exactly one error box for the failed start.
        ASSERT_EQ(FErrors.size(), 1u);
        EXPECT_TRUE(FErrors[0].startsWith(c.ErrorStart)) << FErrors[0].toStdString();
        window->show();
        // The screenshot shows the window as the operator sees it: laid out, not half way there.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        // Once the box is gone, the status bar still says why the window does nothing, whole: the
        // channel panels, with nothing to count, leave it the bar.
        const auto* const startFailure = Control<QLabel>(*window, "StartFailure");
        ASSERT_NE(startFailure, nullptr);
        EXPECT_EQ(startFailure->text(), QStringLiteral("Драйвер не запущен: ") + FErrors[0]);
        EXPECT_TRUE(startFailure->isVisible());
        EXPECT_EQ(startFailure->accessibleName(), startFailure->text());
        EXPECT_EQ(startFailure->toolTip(), startFailure->text());
        for (const char* panel : {"StTg", "StSms"})
            EXPECT_FALSE(Control(*window, panel)->isVisible()) << panel;
        // With no driver, the tray shows the failing colour and its tooltip ends with the
        // start-failure line.
        EXPECT_EQ(window->Tray().Overlay(), HealthColor(THealth::Failing));
        EXPECT_TRUE(window->Tray().ToolTip().endsWith(startFailure->text()))
            << window->Tray().ToolTip().toStdString();
        EXPECT_FALSE(
            SaveScreenshot(*window,
                           QStringLiteral("main-window-failed-start-%1").arg(c.Port ? "port" : "settings"))
                .isEmpty());
        // In a window too narrow for the reason, the line is elided rather than widening the
        // window; its tooltip keeps the whole reason.
        const QString whole = startFailure->text();
        // At 560 pixels the window is narrower than the reason's full text, as the assertion below
        // confirms before the elision is checked.
        window->resize(560, window->height());
        QCoreApplication::processEvents();
        ASSERT_LT(startFailure->width(), startFailure->fontMetrics().horizontalAdvance(whole));
        EXPECT_LT(window->width(), startFailure->fontMetrics().horizontalAdvance(whole));
        EXPECT_TRUE(startFailure->text().endsWith(QStringLiteral("…"))) << startFailure->text().toStdString();
        EXPECT_EQ(startFailure->toolTip(), whole);
        EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-failed-start-%1-narrow")
                                                 .arg(c.Port ? "port" : "settings"))
                         .isEmpty());

        // Every control, clicked or changed, twice: nothing faults, nothing is reported. The buttons
        // of the helper windows open them modally: each is closed as soon as it is up.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* const modal = QApplication::activeModalWidget())
                modal->close();
        });
        // The timer closes any modal dialog every 20 ms, so a click that opens one returns instead
        // of blocking the loop.
        closer.start(20);
        // Every enabled button is clicked twice, and checked again before the second click because
        // the first may have disabled it.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isEnabled())
                button->click();
            if (button->isEnabled())
                button->click();
        }
        Control<QDoubleSpinBox>(*window, "SpTmp")->setValue(38.2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
        window->close();
        window.reset();
        // No further error box appeared during all the clicks.
        EXPECT_EQ(FErrors.size(), 1u);
        // A driver that was never built saves nothing.
        EXPECT_EQ(QFile::exists(SettingsPath()), !c.SettingsFile.isEmpty());
    }
}

// A started window has no start failure to show.
TEST_F(MainWindowTest, StartedWindowShowsNoStartFailure)
{
    const std::unique_ptr<TFMain> window = OpenWindow();
    ASSERT_NE(window->Driver(), nullptr);
    // On a normal start the failure label is not created at all, rather than merely hidden.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("StartFailure")), nullptr);
}

// A template typed (or picked from the examples) while its channel is off survives the close and
// the next start; with the channel on, the memo is locked and holds what the channel runs with.
TEST_F(MainWindowTest, ClosingSavesBothTemplatesAsTheirMemosHoldThem)
{
    const struct {
        const char* Name;
        bool ChannelsOn;
        QString TgMessFrm; // typed into the memo; empty: left alone
        QString SmsMessFrm;
        QString SavedTg;
        QString SavedSms;
    } cases[] = {
        {"channels off, both edited", false, QStringLiteral("$Fn\r\n$Mes"), QStringLiteral("$Dt $Mes"),
         QStringLiteral("$Fn\n$Mes"), QStringLiteral("$Dt $Mes")},
        {"channels off, both emptied", false, QStringLiteral(""), QStringLiteral(""), QString(), QString()},
        {"channels on", true, QString(), QString(), kTgMessFrm, kSmsMessFrm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TConf conf = BothChannelsOn();
        // One settings file per case, differing only in whether the channels are on.
        conf.TgEn = conf.SmsRuEn = c.ChannelsOn;
        WriteSettings(conf);
        std::unique_ptr<TFMain> window = OpenWindow();
        ASSERT_NE(window->Driver(), nullptr);
        auto* const tgMemo = Control<QPlainTextEdit>(*window, "MeTgMessFrm");
        auto* const smsMemo = Control<QPlainTextEdit>(*window, "MeSmsRuMessFrm");
        // Memos are edited only with the channels off. With them on, the memos are locked and keep
        // the loaded templates.
        if (!c.ChannelsOn) {
            tgMemo->setPlainText(c.TgMessFrm);
            smsMemo->setPlainText(c.SmsMessFrm);
        }
        window->show();
        window->close();
        window.reset();

        const TConf saved = SavedSettings();
        // The first case's CR LF line end comes back saved as LF, and an emptied memo saves an
        // empty template.
        EXPECT_EQ(saved.TgMessFrm, c.SavedTg);
        EXPECT_EQ(saved.SmsRuMessFrm, c.SavedSms);
        EXPECT_EQ(saved.TgEn, c.ChannelsOn);
        EXPECT_EQ(saved.TgId, conf.TgId);

        // The saved templates come back into the memos on the next start.
        window = OpenWindow();
        EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeTgMessFrm")->toPlainText(), c.SavedTg);
        EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeSmsRuMessFrm")->toPlainText(), c.SavedSms);
        window->close();
    }
}

// The database's version is said once at every start, however the start is made.
TEST_F(MainWindowTest, TheStartReportsTheDatabaseOnce)
{
    // The demo installation provides the database whose version the start reports.
    TDemoInstallation demo;
    std::unique_ptr<TFMain> window = OpenWindow();
    ASSERT_NE(window->Driver(), nullptr);
    window->Driver()->WaitDatabaseStart();
    const auto version = QStringLiteral("Версия базы: 3.5.2.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogHas(*window, version); }, kWaitMs));
    // Reports cross to the window through its event loop: let whatever else was queued arrive.
    QCoreApplication::processEvents();
    // Exactly one row carries the version, even after the queued events are flushed.
    EXPECT_EQ(LogCount(*window, version), 1);
    window->close();
}

TEST_F(MainWindowTest, ClosingSavesBothExtraRecipientMemos)
{
    WriteSettings(TConf{});
    std::unique_ptr<TFMain> window = OpenWindow();
    int finished = -1;
    // Closing emits Finished with code 0.
    QObject::connect(window.get(), &TFMain::Finished, [&](int code) { finished = code; });
    Control<QPlainTextEdit>(*window, "MeTgAdd")->setPlainText(QStringLiteral("333333=Вход\n444444"));
    Control<QPlainTextEdit>(*window, "MeSmsRuAdd")->setPlainText(QStringLiteral("79001112233"));
    // Checking this box saves as TgOnlyAdd being true.
    Control<QCheckBox>(*window, "ChTgAdd")->click();
    window->show();
    window->close();
    EXPECT_EQ(finished, 0);
    // Closing tears the driver down, so Driver() returns null afterwards.
    EXPECT_EQ(window->Driver(), nullptr);

    const TConf saved = SavedSettings();
    EXPECT_EQ(saved.TgAdd, QStringLiteral("333333=Вход\n444444"));
    EXPECT_EQ(saved.SmsRuAdd, QStringLiteral("79001112233"));
    EXPECT_TRUE(saved.TgOnlyAdd);
    EXPECT_FALSE(saved.TgEn);
}

// Each channel's test button sends through the channel's outbox to its extra recipients, and only
// while the channel is on.
TEST_F(MainWindowTest, TestMessageReachesTheExtraRecipientsOfItsChannel)
{
    WriteSettings(BothChannelsOn());
    const std::unique_ptr<TFMain> window = OpenWindow();
    ASSERT_NE(window->Driver(), nullptr);
    auto* const btTgTest = Control<QPushButton>(*window, "BtTgTest");
    auto* const btSmsTest = Control<QPushButton>(*window, "BtSmsTest");
    for (const QPushButton* const button : {btTgTest, btSmsTest})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    // One recipient per channel: 111111 for Telegram and the single number for SMS.
    const QString handedOver = QStringLiteral("Тестовое сообщение передано на отправку, получателей: 1");

    btTgTest->click();
    ASSERT_TRUE(FBotApi.WaitForRequests(QStringLiteral("sendMessage"), 1));
    const TFakeBotApi::TRequest tgRequest = FBotApi.Requests(QStringLiteral("sendMessage"))[0];
    // The chat id is read as a 64-bit number from the request's parameters.
    EXPECT_EQ(tgRequest.Params.value(QStringLiteral("chat_id")).toVariant().toLongLong(), 111111);
    EXPECT_TRUE(tgRequest.Params.value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("KestravaPelorin: тестовое сообщение, ")));

    ASSERT_TRUE(FGateway.WaitForRequests(1)); // the balance at start
    btSmsTest->click();
    ASSERT_TRUE(FGateway.WaitForRequests(2));
    // Index 1 is the test send; index 0 is the balance request from the start.
    const TFakeSmsGateway::TRequest smsRequest = FGateway.Requests()[1];
    EXPECT_EQ(smsRequest.Path, QStringLiteral("/sms/send"));
    EXPECT_EQ(smsRequest.Field(QStringLiteral("to")), QStringLiteral("79001234567"));
    EXPECT_TRUE(smsRequest.Field(QStringLiteral("msg"))
                    .startsWith(QStringLiteral("KestravaPelorin: тестовое сообщение")));

    // Counted like any message.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window->TgPanel().Text() ==
                       QStringLiteral("Telegram: отправлено 1, ждут 0, не доставлено 0") &&
                   window->SmsPanel().Text().startsWith(QStringLiteral("SMS: отправлено 1, ждут 0"));
        },
        kWaitMs))
        << window->TgPanel().Text().toStdString() << " / " << window->SmsPanel().Text().toStdString();
    // One handed-over report for each channel.
    EXPECT_TRUE(QTest::qWaitFor([&] { return LogCount(*window, handedOver) == 2; }, kWaitMs));

    // Unchecking Telegram disables its test button at once, before the stop ends, and the button
    // stays disabled afterwards. The SMS button is unaffected.
    Control<QCheckBox>(*window, "ChTgEn")->click();
    EXPECT_FALSE(btTgTest->isEnabled()) << "not while the channel stops";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    EXPECT_FALSE(btTgTest->isEnabled());
    EXPECT_TRUE(btSmsTest->isEnabled());

    // Without extra numbers the test says so instead of vanishing.
    Control<QCheckBox>(*window, "ChSmsRuEn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, kWaitMs));
    // The extra-numbers memo is locked while SMS is on, so SMS is switched off first, the memo
    // cleared, and SMS switched back on.
    Control<QPlainTextEdit>(*window, "MeSmsRuAdd")->clear();
    Control<QCheckBox>(*window, "ChSmsRuEn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy() && btSmsTest->isEnabled(); }, kWaitMs));
    btSmsTest->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return LogHas(*window, QStringLiteral("Тестовое сообщение не отправлено: нет доп. получателей"));
        },
        kWaitMs));
}

// Long texts wrap in a last column that fills the grid, selected rows copy as text, and the
// failure filter hides the other reports from the grid only.
TEST_F(MainWindowTest, LogShowsWholeMessagesCopiesRowsAndFiltersFailures)
{
    const std::unique_ptr<TFMain> window = OpenWindow();
    window->show();
    QCoreApplication::processEvents();
    auto* const grid = Control<QTableView>(*window, "GrdLog");
    TLogModel& model = window->LogModel();
    const QDateTime at(QDate(2026, 3, 2), QTime(5, 57));
    QStringList words;
    // Forty phrases joined with spaces make a text long enough to wrap onto several lines in the
    // message column.
    for (int i = 0; i < 40; ++i)
        words << QStringLiteral("Иванов Иван Иванович: вход %1").arg(i);
    const QString longText = words.join(QLatin1Char(' '));
    model.Add(
        {at, TobjServMes, TstProc, QStringLiteral("Датаграмма отброшена (нет поля DateTime): Message:Вход")});
    model.Add({at, TobjLog, TstProc, QStringLiteral("Чтение событий запущено")});
    model.Add({at, TobjTg, TstConErr, QStringLiteral("Нет подключения к сети")});
    model.Add({at, TobjTg, TstSendMes, QStringLiteral("короткое")});
    model.Add({at, TobjTg, TstSendMes, longText});
    QCoreApplication::processEvents();

    QHeaderView* const header = grid->horizontalHeader();
    // The message column ends at the viewport's right edge: it stretches to fill the rest of the
    // grid, and no horizontal scroll bar appears.
    EXPECT_EQ(header->sectionViewportPosition(TLogModel::ColMess) + header->sectionSize(TLogModel::ColMess),
              grid->viewport()->width());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(header->defaultAlignment().testFlag(Qt::AlignLeft));
    // Row 0 holds the long text as the newest row, and row 1 holds the short one.
    EXPECT_GT(grid->rowHeight(0), 3 * grid->rowHeight(1)) << "the long text wraps onto several lines";
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-log-wrapped")).isEmpty());

    QAction* const copy = grid->findChild<QAction*>(QStringLiteral("LogCopy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("Копировать"));
    EXPECT_EQ(grid->contextMenuPolicy(), Qt::ActionsContextMenu);
    // Rows 1 and 2 are the short message and the connection error. The copy separates cells with
    // tabs and rows with a newline, with no trailing newline.
    grid->selectRow(1);
    grid->selectionModel()->select(grid->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    copy->trigger();
    const QString date = model.DateText(at);
    EXPECT_EQ(QApplication::clipboard()->text(),
              date + QStringLiteral("\tTg Bot\tИсх. сообщение\tкороткое\n") + date +
                  QStringLiteral("\tTg Bot\tОшибка связи\tНет подключения к сети"));

    auto* const errorsOnly = Control<QCheckBox>(*window, "ChLogErrOnly");
    EXPECT_EQ(errorsOnly->text(), QStringLiteral("Только ошибки"));
    EXPECT_EQ(errorsOnly->accessibleDescription(), QStringLiteral("ChLogErrOnly"));
    errorsOnly->click();
    // With the filter on, the grid's model is the filter, not the log model.
    const QAbstractItemModel* const shown = grid->model();
    int failures = 0;
    // Failures are counted by the same rule the filter uses, so the expected count follows
    // IsFailure rather than a fixed number. At least the dropped datagram and the connection error
    // qualify.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex mess = model.index(row, TLogModel::ColMess);
        failures +=
            TLogFilter::IsFailure(TStatus(mess.data(TLogModel::StatusRole).toInt()), mess.data().toString());
    }
    EXPECT_GE(failures, 2);
    ASSERT_EQ(shown->rowCount(), failures);
    // The connection error is the newest failure, since the two sends after it are filtered out.
    EXPECT_EQ(shown->index(0, TLogModel::ColMess).data().toString(),
              QStringLiteral("Нет подключения к сети"));
    for (int row = 0; row < shown->rowCount(); ++row)
        EXPECT_NE(shown->index(row, TLogModel::ColStatus).data().toString(),
                  QStringLiteral("Исх. сообщение"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-log-errors-only")).isEmpty());

    errorsOnly->click();
    // With the filter off, the grid shows every row of the model again.
    EXPECT_EQ(shown->rowCount(), model.rowCount());
}

// "Выход" in the tray's menu ends the program as closing the window does, also from the tray.
TEST_F(MainWindowTest, TrayExitClosesAsTheWindowDoes)
{
    WriteSettings(TConf{});
    std::unique_ptr<TFMain> window = OpenWindow();
    int finished = -1;
    QObject::connect(window.get(), &TFMain::Finished, [&](int code) { finished = code; });
    Control<QPlainTextEdit>(*window, "MeTgAdd")->setPlainText(QStringLiteral("333333"));
    // The window is hidden first, so the exit comes from the tray alone.
    window->hide();
    QAction* const exit = window->Tray().Menu().findChild<QAction*>(QStringLiteral("TrayQuit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QStringLiteral("Выход"));
    // Triggering the action closes the window: Finished gets 0, the driver is torn down and the
    // memo's recipients are saved.
    exit->trigger();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(window->Driver(), nullptr);
    EXPECT_EQ(SavedSettings().TgAdd, QStringLiteral("333333"));
}

// The operator asks a new recipient to send the code shown; the bot's report carries it back.
TEST_F(MainWindowTest, CaptureAddsTheChatThatSentTheCode)
{
    TConf conf = BothChannelsOn();
    conf.SmsRuEn = false;
    conf.TgAdd = QStringLiteral("111111=Вход");
    WriteSettings(conf);
    const std::unique_ptr<TFMain> window = OpenWindow();
    TKvBotDriver* const driver = window->Driver();
    ASSERT_NE(driver, nullptr);
    // The bot is already polling before the capture starts, so the queued updates are read.
    ASSERT_TRUE(FBotApi.WaitForRequests(QStringLiteral("getUpdates"), 1));

    Control<QPushButton>(*window, "BtTgAddUser")->click();
    // The capture instructions arrive as an info box, with the code at the end of the text.
    ASSERT_EQ(FInfos.size(), 1u);
    const QString prefix =
        QStringLiteral("Для добавления получателя отправьте в течении 10 сек. сообщение боту: ");
    ASSERT_TRUE(FInfos[0].startsWith(prefix));
    const QString code = FInfos[0].mid(prefix.size());
    EXPECT_GE(code.toInt(), 100);
    EXPECT_LE(code.toInt(), 10098);
    EXPECT_TRUE(driver->TgGetIdEn());

    // A message from another chat with different text is logged but not added as a recipient.
    FBotApi.QueueUpdate(
        QStringLiteral("message"),
        TFakeBotApi::Message(999, TFakeBotApi::User(999, QStringLiteral("Чужой")), QStringLiteral("привет")));
    FBotApi.QueueUpdate(
        QStringLiteral("message"),
        TFakeBotApi::Message(5550001, TFakeBotApi::User(5550001, QStringLiteral("Анна")), code));
    // Each incoming message is logged as the chat id, a colon and the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogHas(*window, QStringLiteral("5550001:") + code); }, kWaitMs));
    EXPECT_TRUE(LogHas(*window, QStringLiteral("999:привет")));
    // The chat that sent the code is appended on its own line, and the driver holds the same text.
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MeTgAdd")->toPlainText(),
              QStringLiteral("111111=Вход\n5550001"));
    EXPECT_EQ(driver->TgAdd(), QStringLiteral("111111=Вход\n5550001"));
}

TEST_F(MainWindowTest, MinimisingHidesInTheTrayOnlyWhenThereIsOne)
{
    // One window with a notification area and one without, opened in turn.
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a notification area" : "without one");
        FTrayAvailable = tray;
        const std::unique_ptr<TFMain> window = OpenWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, kWaitMs));
        window->showMinimized();
        // Without a tray the window stays: the wait runs out and the check below says so.
        (void)QTest::qWaitFor([&] { return window->isHidden(); }, 500);
        EXPECT_EQ(window->isHidden(), tray);
        EXPECT_TRUE(window->isMinimized() || window->isHidden());

        // Clicking the tray brings the window back in both cases, shown and no longer minimised.
        window->Tray().Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && !window->isMinimized(); }, kWaitMs));
        if (tray) {
            EXPECT_FALSE(SaveScreenshot(*window, QStringLiteral("main-window-restored-from-tray")).isEmpty());
        }
    }
}

// What PelorinSend sends for an entry through a turnstile.
const QByteArray kEntryDatagram =
    "LogMessageId:1001, DriverId:{D0000001-0000-4000-8000-000000000001}, DateTime:14.11.2024 08:59:12, "
    "IsKeyEvent:True, MessageType:1, MessageSubType:26, EmployeeId:{E0000001-0000-4000-8000-000000000001}, "
    "Message:Вход, Details:Проход разрешён, OperatorId:, Data:, DriverName:Турникет проходной, "
    "EmployeeFullName:Иванов Иван Иванович";

// Runs the window's event loop as the program does (QTest::qWaitFor sleeps between its turns, which
// a stall probe would count) until `done` holds or `timeoutMs` pass; whether it held.
bool RunEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Checks done every 10 ms, and a single-shot timer quits the loop after timeoutMs. done is
    // checked once before the loop, so a condition that already holds returns at once.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The longest pause between two turns of the window's event loop, seen by a timer that asks for
// a turn every millisecond.
class TStallProbe {
public:
    TStallProbe()
    {
        // A precise 1 ms timer. Each timeout records the time since the previous one, so a gap
        // longer than the interval is a stall of the event loop.
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            FLongestMs = std::max(FLongestMs, FSince.restart());
            ++FTurns;
        });
        FSince.start();
        FTimer.start();
    }

    qint64 LongestMs() const { return FLongestMs; }
    long long Turns() const { return FTurns; }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    qint64 FLongestMs = 0;
    long long FTurns = 0;
};

// An access-control server in a busy hour: 500 entries a second for three seconds, each reported
// in the log and queued for a Telegram recipient. The window keeps up: every event reaches the
// outbox's counts shown in the status bar, and the event loop's longest stall is printed (a figure
// to watch, not a limit: a loaded machine stretches it).
TEST_F(MainWindowTest, StaysResponsiveWhileEventsPourIn)
{
    constexpr int kRate = 500;
    constexpr int kEvents = 3 * kRate;
    TConf conf = BothChannelsOn();
    conf.SmsRuEn = false;
    WriteSettings(conf);
    // Telegram's pacing holds most of the burst; the close does not wait for it.
    FAdjustDriver = [](TDriverOptions& options) { options.DispatchDrainLimit = 100ms; };
    const std::unique_ptr<TFMain> window = OpenWindow();
    TKvBotDriver* const driver = window->Driver();
    ASSERT_NE(driver, nullptr);
    window->show();
    // Logging both incoming datagrams and Telegram messages makes the log grid fill during the
    // burst as well.
    for (const char* name : {"ChLogUdp", "ChLogTg"}) {
        auto* const box = Control<QCheckBox>(*window, name);
        ASSERT_NE(box, nullptr);
        if (!box->isChecked())
            box->click();
    }
    const quint16 port = driver->UdpPort();
    // Every event ends up delivered, waiting or given up on, so the sum reaches kEvents once every
    // datagram has reached the outbox.
    const auto accounted = [&] {
        const TDeliveryFigures figures = driver->TgFigures().Delivery;
        return figures.Delivered + figures.Waiting + figures.GivenUp;
    };
    // True once the panel shows counts other than all zeros.
    const auto shown = [&] {
        return window->TgPanel().Text().startsWith(QStringLiteral("Telegram: отправлено ")) &&
               window->TgPanel().Text() != QStringLiteral("Telegram: отправлено 0, ждут 0, не доставлено 0");
    };

    std::atomic<int> sent{0};
    TStallProbe probe; // its timer writes to it
    std::thread sender([&] {
        const TLoopbackSender loopback(port);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kEvents; ++i) {
            // Sends on a fixed schedule measured from the start: event i goes at i × 2000 µs (1
            // 000 000 / 500), so a late send does not delay the rest.
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kRate));
            if (loopback.Send(kEntryDatagram))
                sent.fetch_add(1);
        }
    });
    // Runs the window's own loop for at most 4 × kWaitMs = 40 seconds.
    const bool allAccounted =
        RunEventLoopUntil([&] { return accounted() == std::size_t(kEvents); }, 4 * kWaitMs);
    sender.join();
    EXPECT_EQ(sent.load(), kEvents);
    EXPECT_TRUE(allAccounted) << accounted() << " of " << kEvents << " events reached the outbox";
    EXPECT_TRUE(QTest::qWaitFor(shown, kWaitMs)) << window->TgPanel().Text().toStdString();
    std::printf("window event loop at %d events/s: longest stall %lld ms, %lld timer turns\n", kRate,
                static_cast<long long>(probe.LongestMs()), probe.Turns());
    // Records the longest stall in the test results alongside the printed line.
    RecordProperty("longest_stall_ms", static_cast<int>(probe.LongestMs()));
}

} // namespace
