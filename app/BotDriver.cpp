#include "app/BotDriver.h"

#include "acsdb/AcsDatabase.h"
#include "app/DeferredReports.h"
#include "app/SerialTasks.h"
#include "core/Autorun.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "core/StatusSink.h"
#include "delivery/Journal.h"
#include "intake/EventIntake.h"
#include "intake/JournalledEvent.h"
#include "intake/LogPoller.h"
#include "intake/UdpListener.h"
#include "messaging/Dispatcher.h"
#include "sms/SmsChannel.h"
#include "sms/SmsOutbox.h"
#include "telegram/TgChannel.h"

#include <map>
#include <optional>
#include <utility>

namespace {

// A base address as given, or the public service; no trailing "/".
QString ServiceBaseUrl(const QString& configured, const QString& fallback)
{
    QString url = configured.trimmed();
    if (url.isEmpty())
        url = fallback;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

TDeliveryRules DeliveryRules(const TDriverOptions& options)
{
    TDeliveryRules rules;
    rules.MaxAge = options.DeliveryMaxAge;
    rules.FirstBackoff = options.DeliveryFirstBackoff;
    rules.MaxBackoff = options.DeliveryMaxBackoff;
    return rules;
}

TTgChannel::TOptions TgChannelOptions(const TDriverOptions& options, IJournal* journal)
{
    TTgChannel::TOptions channel;
    channel.BaseUrl = ServiceBaseUrl(options.TelegramApiUrl, QStringLiteral("https://api.telegram.org"));
    channel.PollInterval = options.TgPollInterval;
    channel.Delivery.Pace.Bot = options.TgRateBot;
    channel.Delivery.Pace.PrivateChat = options.TgRatePrivateChat;
    channel.Delivery.Pace.GroupChat = options.TgRateGroupChat;
    channel.Delivery.Pace.Margin = options.TgRateMargin;
    channel.Delivery.Rules = DeliveryRules(options);
    channel.Delivery.Capacity = options.OutboxCapacity;
    channel.Delivery.MaxInFlight = options.TgMaxInFlight;
    channel.Delivery.Journal = journal;
    channel.Delivery.JoinMessages = options.TgJoinMessages;
    return channel;
}

TSmsOutbox::TOptions SmsDeliveryOptions(const TDriverOptions& options, IJournal* journal)
{
    TSmsOutbox::TOptions delivery;
    delivery.Journal = journal;
    delivery.Rules = DeliveryRules(options);
    delivery.Capacity = options.OutboxCapacity;
    return delivery;
}

QString SmsBaseUrl(const TDriverOptions& options)
{
    return ServiceBaseUrl(options.SmsApiUrl, QStringLiteral("https://sms.ru"));
}

TLogPoller::TOptions LogPollerOptions(const TDriverOptions& options)
{
    return {TLogThreadTiming{options.LogStartDelay, options.LogPollPause}, options.LogStopWait};
}

std::unique_ptr<IJournal> MakeJournal(const TDriverOptions& options, const IStatusSink& status)
{
    if (!options.Journal)
        return nullptr;
    const QString path = options.JournalPath.isEmpty() ? Paths::JournalFilePath() : options.JournalPath;
    return std::make_unique<TJournal>(path, status, *options.Clock);
}

// The maximum age as the reports say it, in minutes.
QString MinutesText(std::chrono::milliseconds age)
{
    return QString::number(double(age.count()) / 60000.0, 'g', 3);
}

TDbLimits DbLimits(const TDriverOptions& options)
{
    TDbLimits limits;
    limits.Login = options.DbLoginTimeout;
    limits.Command = options.DbCommandTimeout;
    limits.Backoff = {options.DbFirstPause, options.DbLongestPause};
    return limits;
}

} // namespace

// ---- Create, Init, Destroy ----------------------------------------------------------------------

TKvBotDriver::TKvBotDriver(const QString& AppPath, const TDriverOptions& options)
    : FAppPath(AppPath)
    , FOptions(options)
    , FStatus(std::make_unique<TStatusSink>())
    , FJournalReports(std::make_unique<TDeferredReports>(*FStatus))
    , FJournal(MakeJournal(FOptions, *FJournalReports))
    , FSettings(std::make_unique<TSettings>())
    , FDatabase(
          std::make_unique<TAcsDatabase>(*FStatus, FOptions.OdbcDriver, DbLimits(FOptions), *FOptions.Clock))
    , FSms(std::make_unique<TSmsChannel>(SmsBaseUrl(FOptions), *FSettings, *FStatus,
                                         SmsDeliveryOptions(FOptions, FJournal.get()), *FOptions.Clock))
    , FTg(std::make_unique<TTgChannel>(TgChannelOptions(FOptions, FJournal.get()), *FSettings, *FStatus,
                                       FDatabase->Directory(), FDatabase->DMan(), *FOptions.Clock))
    , FDispatcher(std::make_unique<TDispatcher>(*FSettings, FDatabase->Directory(), *FTg, *FSms,
                                                FOptions.DeliveryMaxAge, *FOptions.Clock, FJournal.get()))
    // The roads of events are wired here once and never pass through the driver: the listener and
    // the poller feed the intake, whose thread runs the dispatcher.
    , FIntake(
          std::make_unique<TEventIntake>(*FSettings, *FStatus, *FDispatcher, *FOptions.Clock, FJournal.get()))
    , FLogPoller(std::make_unique<TLogPoller>(
          LogPollerOptions(FOptions), FDatabase->DMan(), *FSettings, *FStatus,
          [&intake = *FIntake](TMes mes) { intake.Event(std::move(mes)); }, *FOptions.Clock))
    , FUDPSrv(std::make_unique<TUdpListener>(
          FOptions.UdpPort, [&intake = *FIntake](const QByteArray& datagram) { intake.Datagram(datagram); },
          [&status = *FStatus](const QString& loss) { status.DoLogState(TobjServMes, TstProc, loss); },
          *FOptions.Clock))
    , FDbStart(std::make_unique<TSerialTasks>("db-start"))
{
    // The connection is defined at once, so that lookups work before Init; the check that reports
    // the database's version waits for Init, where the owner has given its sink: run here as well,
    // it would report every start twice.
    const bool serverCfgFound = ServerCfgRead();
    LoadSettings();
    if (serverCfgFound)
        FDatabase->DefineConnection();
}

TKvBotDriver::~TKvBotDriver()
{
    try {
        Destroy();
    } catch (...) {
        // The owner that wants to see a failed save calls Destroy itself.
    }
}

void TKvBotDriver::Init()
{
    LoadSettings();
    if (ServerCfgRead() && FDatabase->DefineConnection())
        PostDatabaseStart();
    FJournalReports->PassOn();
    TakeUpJournal();
}

void TKvBotDriver::TakeUpJournal()
{
    if (!FJournal)
        return;
    const QDateTime now = FOptions.Clock->WallNow();
    const auto tooOld = [this, &now](const QDateTime& since) {
        return !since.isValid() || since.msecsTo(now) >= FOptions.DeliveryMaxAge.count();
    };
    std::size_t expired = 0;
    std::size_t uncertain = 0;
    std::vector<IJournal::TId> settled;
    std::map<IJournal::TId, QStringList> handedOver; // per event
    for (const IJournal::TMessage& message : FJournal->LeftMessages()) {
        if (message.Event != 0)
            handedOver[message.Event].push_back(TDispatcher::HandedOverName(message.Channel, message.Key));
        if (message.Begun) {
            ++uncertain;
            settled.push_back(message.Id);
        } else if (tooOld(message.Since) || !ReplayMessage(message)) {
            ++expired;
            settled.push_back(message.Id);
        }
    }
    std::vector<TMes> events;
    for (const IJournal::TEvent& event : FJournal->LeftEvents()) {
        std::optional<TMes> mes = tooOld(event.Received) ? std::nullopt : EventFromJournal(event);
        if (!mes) {
            ++expired; // an event none of whose recipients will get it
            FJournal->EventDone(event.Id);
            continue;
        }
        mes->HandedOver = handedOver[event.Id];
        events.push_back(std::move(*mes));
    }
    if (expired > 0)
        DoLogState(TobjServMes, TstConErr,
                   QStringLiteral("Не доставлено после перезапуска (старше %1 мин): %2")
                       .arg(MinutesText(FOptions.DeliveryMaxAge))
                       .arg(expired));
    if (uncertain > 0)
        DoLogState(TobjServMes, TstConErr,
                   QStringLiteral("Отправка прервана перезапуском, сообщения могли дойти и не отправляются "
                                  "повторно: %1")
                       .arg(uncertain));
    if (!settled.empty())
        FJournal->Settle(settled);
    FIntake->Open(std::move(events));
}

bool TKvBotDriver::ReplayMessage(const IJournal::TMessage& message)
{
    if (message.Channel == QLatin1String(IJournal::kChannelTelegram))
        return FTg->Replay(message);
    if (message.Channel == QLatin1String(IJournal::kChannelSms))
        return FSms->Replay(message);
    return false;
}

// The start does not wait for the database: the check (and the poller a stored switch asks for)
// runs on a thread of its own.
void TKvBotDriver::PostDatabaseStart()
{
    FDbStart->Post([this] {
        if (FDatabase->CheckDatabase([this] { return FDestroyed.load(); }) && BdEn())
            LogThreadStart();
        FDatabase->DMan().ReleaseThisThread();
    });
}

void TKvBotDriver::WaitDatabaseStart() { FDbStart->WaitIdle(); }

// What destruction alone would not do: stop the sources before the queue drains, drain with a
// limit and say what is left, report the bot's stop, and save the settings with their error.
void TKvBotDriver::Destroy()
{
    if (FDestroyed.exchange(true))
        return;
    // A database check still under way gives up its wait (it watches FDestroyed).
    FDbStart->Close();
    FLogPoller->Close();
    // With the journal the listener reads on until the driver is gone: what comes during the
    // stop waits in the journal for the next start instead of being lost unread.
    if (!FJournal)
        FUDPSrv->Close();
    // Events and messages already received are still delivered while the channels are up, both
    // channels at once, until one common limit; then whatever is under way is interrupted and
    // what is left is said, not dropped in silence. The count is of messages (one per
    // recipient), plus events that never reached dispatch.
    const auto drainUntil = FOptions.Clock->Now() + FOptions.DispatchDrainLimit;
    std::size_t left = FIntake->Close(FOptions.DispatchDrainLimit);
    left += FTg->StopDelivery(drainUntil);
    left += FSms->StopDelivery(drainUntil);
    // Events held for the database wait in the journal too, for their subscribers and phones.
    if (FJournal)
        left += FDispatcher->LeaveHeld();
    const std::size_t cut = FTg->CutAtStop() + FSms->CutAtStop();
    ReportStop(left - std::min(left, cut), cut);
    // Without the journal, events whose subscribers an outage kept from being served are said at
    // the stop too, with the ones still held for them.
    FDispatcher->DropHeld();
    FDatabase->Directory().ReportUnserved();
    // From here on nothing waits for the database: a bot command still inside a call gives it up.
    FDatabase->Shutdown();
    TgInit(QString());
    SmsRuInit(QString());
    FDatabase->Close();
    SaveSettings();
}

void TKvBotDriver::ReportStop(std::size_t left, std::size_t cut) const
{
    if (left > 0 && FJournal)
        DoLogState(TobjServMes, TstProc, QStringLiteral("Оставлено до следующего запуска: %1").arg(left));
    else if (left > 0)
        DoLogState(TobjServMes, TstProc, QStringLiteral("Не доставлено событий при остановке: %1").arg(left));
    if (cut > 0)
        DoLogState(TobjServMes, TstConErr,
                   QStringLiteral("Отправка прервана остановкой, сообщения могли дойти и не отправляются "
                                  "повторно: %1")
                       .arg(cut));
}

void TKvBotDriver::DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const
{
    FStatus->DoLogState(Obj, Status, Mess);
}

// ---- properties -----------------------------------------------------------------------------

TLogState TKvBotDriver::LogState() const { return FStatus->LogState(); }
void TKvBotDriver::SetLogState(TLogState value) { FStatus->SetLogState(std::move(value)); }

void TKvBotDriver::SetFiguresState(TFiguresState value) { FStatus->SetFiguresState(std::move(value)); }

QString TKvBotDriver::TgId() const { return FSettings->Get(&TConf::TgId); }
void TKvBotDriver::SetTgId(const QString& value) { FSettings->Set(&TConf::TgId, value); }

bool TKvBotDriver::TgEn() const { return FSettings->Get(&TConf::TgEn); }
void TKvBotDriver::SetTgEn(bool value)
{
    FSettings->Set(&TConf::TgEn, value);
    TgInit(value ? TgId() : QString());
}

bool TKvBotDriver::BdEn() const { return FSettings->Get(&TConf::BdEn); }
void TKvBotDriver::SetBdEn(bool value)
{
    FSettings->Set(&TConf::BdEn, value);
    if (value)
        LogThreadStart();
    else
        LogThreadStop();
}

double TKvBotDriver::BdTmpLimit() const { return FSettings->Get(&TConf::BdTmpLimit); }
void TKvBotDriver::SetBdTmpLimit(double value) { FSettings->Set(&TConf::BdTmpLimit, value); }

QString TKvBotDriver::TgMessFrm() const { return FSettings->Get(&TConf::TgMessFrm); }
void TKvBotDriver::SetTgMessFrm(const QString& value) { FSettings->Set(&TConf::TgMessFrm, value); }

QString TKvBotDriver::SmsRuId() const { return FSettings->Get(&TConf::SmsRuId); }
void TKvBotDriver::SetSmsRuId(const QString& value) { FSettings->Set(&TConf::SmsRuId, value); }

bool TKvBotDriver::SmsRuEn() const { return FSettings->Get(&TConf::SmsRuEn); }
void TKvBotDriver::SetSmsRuEn(bool value)
{
    FSettings->Set(&TConf::SmsRuEn, value);
    SmsRuInit(value ? SmsRuId() : QString());
}

QString TKvBotDriver::SmsRuMessFrm() const { return FSettings->Get(&TConf::SmsRuMessFrm); }
void TKvBotDriver::SetSmsRuMessFrm(const QString& value) { FSettings->Set(&TConf::SmsRuMessFrm, value); }

bool TKvBotDriver::TgOnlyAdd() const { return FSettings->Get(&TConf::TgOnlyAdd); }
void TKvBotDriver::SetTgOnlyAdd(bool value) { FSettings->Set(&TConf::TgOnlyAdd, value); }

bool TKvBotDriver::SmsRuOnlyAdd() const { return FSettings->Get(&TConf::SmsRuOnlyAdd); }
void TKvBotDriver::SetSmsRuOnlyAdd(bool value) { FSettings->Set(&TConf::SmsRuOnlyAdd, value); }

QString TKvBotDriver::TgAdd() const { return FSettings->Get(&TConf::TgAdd); }
void TKvBotDriver::SetTgAdd(const QString& value) { FSettings->Set(&TConf::TgAdd, value); }

QString TKvBotDriver::SmsRuAdd() const { return FSettings->Get(&TConf::SmsRuAdd); }
void TKvBotDriver::SetSmsRuAdd(const QString& value) { FSettings->Set(&TConf::SmsRuAdd, value); }

QString TKvBotDriver::MessFltr() const { return FSettings->Get(&TConf::MessFltr); }
void TKvBotDriver::SetMessFltr(const QString& value) { FSettings->Set(&TConf::MessFltr, value); }

bool TKvBotDriver::LogUdp() const { return FSettings->Switch(TSwitch::LogUdp); }
void TKvBotDriver::SetLogUdp(bool value) { FSettings->SetSwitch(TSwitch::LogUdp, value); }
bool TKvBotDriver::LogTg() const { return FSettings->Switch(TSwitch::LogTg); }
void TKvBotDriver::SetLogTg(bool value) { FSettings->SetSwitch(TSwitch::LogTg, value); }
bool TKvBotDriver::LogBd() const { return FSettings->Switch(TSwitch::LogBd); }
void TKvBotDriver::SetLogBd(bool value) { FSettings->SetSwitch(TSwitch::LogBd, value); }
bool TKvBotDriver::LogSmsRu() const { return FSettings->Switch(TSwitch::LogSmsRu); }
void TKvBotDriver::SetLogSmsRu(bool value) { FSettings->SetSwitch(TSwitch::LogSmsRu, value); }
bool TKvBotDriver::TgGetIdEn() const { return FSettings->Switch(TSwitch::TgGetIdEn); }
void TKvBotDriver::SetTgGetIdEn(bool value) { FSettings->SetSwitch(TSwitch::TgGetIdEn, value); }

bool TKvBotDriver::AutoLoadOnWin() const { return FSettings->Switch(TSwitch::AutoLoadOnWin); }
void TKvBotDriver::SetAutoLoadOnWin(bool value)
{
    // The flag follows the entry: when writing it fails, the error reaches the caller and the flag
    // keeps saying what is really there.
    if (value)
        Autorun::SetOn(FAppPath);
    else
        Autorun::SetOff();
    FSettings->SetSwitch(TSwitch::AutoLoadOnWin, Autorun::IsOn());
}

TConf TKvBotDriver::Conf() const { return FSettings->Snapshot(); }

quint16 TKvBotDriver::UdpPort() const { return FUDPSrv->Port(); }

// ---- settings file ----------------------------------------------------------------------------

// Fills the settings directly: nothing is started or stopped, whatever the file says.
void TKvBotDriver::LoadSettings()
{
    FSettings->SetSwitch(TSwitch::AutoLoadOnWin, Autorun::IsOn());
    for (const QString& key : FSettings->Load(Paths::SettingsFilePath()))
        DoLogState(TObjNone, TstProc, SettingsFile::InvalidUtf8Report(key));
}

void TKvBotDriver::SaveSettings() { FSettings->Save(Paths::SettingsFilePath()); }

// ---- database ---------------------------------------------------------------------------------

bool TKvBotDriver::ServerCfgRead() { return FDatabase->ServerCfgRead(Paths::ServerConfigPath()); }

bool TKvBotDriver::BdConnect() { return FDatabase->BdConnect(); }

QStringList TKvBotDriver::FindPhones(const QString& Phone, const QString& CountryCode,
                                     const QString& CityCode, const QString& Number,
                                     const QString& Description) const
{
    return FDatabase->Directory().FindPhones(Phone, CountryCode, CityCode, Number, Description);
}

QStringList TKvBotDriver::GetEmpPhones(const QString& EmployeeId) const
{
    return FDatabase->Directory().GetEmpPhones(EmployeeId);
}

bool TKvBotDriver::SetPhoneDescription(const QString& PhoneId, const QString& Description) const
{
    return FDatabase->Directory().SetPhoneDescription(PhoneId, Description);
}

QByteArray TKvBotDriver::GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const
{
    return FDatabase->Directory().GetEmpPhoto(EmployeeId, PhotoNumber);
}

int TKvBotDriver::GetEmployee(const QString& EmployeeId, TUserData& UserData) const
{
    return FDatabase->Directory().GetEmployee(EmployeeId, UserData);
}

QStringList TKvBotDriver::KVGetDrivers() const { return FDatabase->Directory().KVGetDrivers(); }

QStringList TKvBotDriver::KVGetLogMsgSubtypes() const { return FDatabase->Directory().KVGetLogMsgSubtypes(); }

void TKvBotDriver::ReactionCreate() { FDatabase->ReactionCreate(FAppPath); }

const TConnectionManager& TKvBotDriver::DMan() const { return FDatabase->DMan(); }

// ---- event intake -----------------------------------------------------------------------------

void TKvBotDriver::EnqueueMes(TMes mes) { FIntake->Event(std::move(mes)); }

void TKvBotDriver::DispatchMes(const TMes& Mes) { FDispatcher->DispatchMes(Mes); }

bool TKvBotDriver::TgPostMes(qint64 ChatId, const QString& Phone, const QString& Text)
{
    return FTg->TgSendMes(ChatId, Phone, Text, FOptions.Clock->Now());
}

std::size_t TKvBotDriver::TgSendTest()
{
    const std::size_t recipients = FSettings->Get(&TConf::TgEn) ? FDispatcher->TgSendTest(TestText()) : 0;
    ReportTest(TobjTg, recipients);
    return recipients;
}

std::size_t TKvBotDriver::SmsRuSendTest()
{
    const std::size_t recipients = FSettings->Get(&TConf::SmsRuEn) ? FDispatcher->SmsSendTest(TestText()) : 0;
    ReportTest(TobjSmsru, recipients);
    return recipients;
}

// The time tells the operator which test a message belongs to.
QString TKvBotDriver::TestText() const
{
    return QStringLiteral("KestravaPelorin: тестовое сообщение, ") +
           FOptions.Clock->WallNow().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

void TKvBotDriver::ReportTest(Tobj channel, std::size_t recipients) const
{
    if (recipients == 0)
        DoLogState(channel, TstProc,
                   QStringLiteral("Тестовое сообщение не отправлено: нет доп. получателей"));
    else
        DoLogState(
            channel, TstProc,
            QStringLiteral("Тестовое сообщение передано на отправку, получателей: %1").arg(recipients));
}

std::size_t TKvBotDriver::TgPending() const { return FTg->Pending(); }

std::size_t TKvBotDriver::SmsRuPending() const { return FSms->Pending(); }

TChannelFigures TKvBotDriver::TgFigures() const { return FTg->Figures(); }

TChannelFigures TKvBotDriver::SmsRuFigures() const { return FSms->Figures(); }

bool TKvBotDriver::LogThreadActive() const { return FLogPoller->Active(); }

bool TKvBotDriver::LogThreadStart() { return FLogPoller->Start(); }

bool TKvBotDriver::LogThreadStop() { return FLogPoller->Stop(); }

// ---- channels ---------------------------------------------------------------------------------

void TKvBotDriver::TgInit(const QString& token) { FTg->TgInit(token); }

bool TKvBotDriver::TgRunning() const { return FTg->TgRunning(); }

TTgReply TKvBotDriver::TgSendText(qint64 ChatId, const QString& Text, bool RemoveKeyboard)
{
    return FTg->SendText(ChatId, Text, RemoveKeyboard ? TTgKeyboard::Remove : TTgKeyboard::Keep);
}

TTgReply TKvBotDriver::TgSendContactRequest(qint64 ChatId, const QString& Text)
{
    return FTg->SendText(ChatId, Text, TTgKeyboard::RequestContact);
}

TTgReply TKvBotDriver::TgSendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo)
{
    return FTg->SendPhoto(ChatId, Caption, Photo);
}

void TKvBotDriver::TgSendMenu(qint64 ChatId) { FTg->TgSendHelp(ChatId); }

void TKvBotDriver::SmsRuInit(const QString& key) { FSms->SmsRuInit(key); }

bool TKvBotDriver::SmsRuSend(const QString& phone, const QString& message)
{
    return FSms->SmsRuSend(phone, message, FOptions.Clock->Now());
}
