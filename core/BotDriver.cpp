/*
 * Drives event intake, dispatch and the Telegram and SMS channels around one settings record and
 * one database connection manager. Datagrams reach UdpRead and database log events reach BdMes;
 * both pass through EnqueueMes into the dispatch queue, whose callback hands each event to the
 * dispatcher, which holds this object as its Telegram and SMS sender whose sending methods post
 * into the two outboxes. The outboxes' send hooks take the current bot or SMS client at each
 * attempt, so TgInit and SmsRuInit can replace either while messages wait. Setters of TgEn,
 * SmsRuEn, BdEn and AutoLoadOnWin act at once; LoadSettings only fills values. Destroy stops
 * everything and saves settings last.
 */
#include "core/BotDriver.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/Directory.h"
#include "acsdb/ReactionInstaller.h"
#include "acsdb/ServerConfig.h"
#include "acsdb/Statements.h"
#include "core/Autorun.h"
#include "core/Paths.h"
#include "core/SettingsFile.h"
#include "intake/DatagramParser.h"
#include "intake/DispatchQueue.h"
#include "intake/LogThread.h"
#include "intake/UdpListener.h"
#include "messaging/Dispatcher.h"
#include "messaging/MessFltrPass.h"
#include "sms/SmsOutbox.h"
#include "sms/SmsRuClient.h"
#include "telegram/TgBot.h"
#include "telegram/TgCommands.h"
#include "telegram/TgLastMes.h"
#include "telegram/TgOutbox.h"
#include "telegram/TgSubscriptions.h"

#include <QLocale>

#include <optional>
#include <utility>

// Members are built in declaration order: the directory and the reaction installer take the
// connection manager by reference, and the dispatcher takes the settings record and the directory,
// so this relies on those being declared earlier. Only the log thread can start here; the Telegram
// bot and the SMS client stay off whatever TgEn and SmsRuEn say.
TKvBotDriver::TKvBotDriver(const QString& AppPath, const TDriverOptions& options)
    : FAppPath(AppPath)
    , FOptions(options)
    , FDMan(std::make_unique<TConnectionManager>())
    , FDirectory(std::make_unique<TDirectory>(
          *FDMan, [this](Tobj obj, TStatus status, const QString& mess) { DoLogState(obj, status, mess); }))
    , FReactionInstaller(std::make_unique<TReactionInstaller>(
          *FDMan, [this](Tobj obj, TStatus status, const QString& mess) { DoLogState(obj, status, mess); }))
    , FDispatcher(std::make_unique<TDispatcher>(FSettings, *FDirectory, static_cast<ITgSender&>(*this),
                                                static_cast<ISmsSender&>(*this)))
{
    // The settings record starts with its defaults (member initialisers), then the outboxes, the
    // dispatch queue that feeds them and the listener.
    CreateOutboxes();
    // Each queued event comes back to DispatchMes, which hands it to the dispatcher.
    FDispatchQueue = std::make_unique<TDispatchQueue>([this](const TMes& mes) { DispatchMes(mes); });
    // Listens on the port from the options; every datagram goes to UdpRead, and each loss text the
    // listener reports is logged as a processing status.
    FUDPSrv = std::make_unique<TUdpListener>(
        FOptions.UdpPort, [this](const QByteArray& datagram) { UdpRead(datagram); },
        [this](const QString& loss) { DoLogState(TobjServMes, TstProc, loss); });
    // Settings must be loaded before BdEn is read; BdConnect runs only with a configuration, and
    // the log thread starts only once the connection opened and BdEn is set.
    const bool serverCfgFound = ServerCfgRead();
    LoadSettings();
    if (serverCfgFound && BdConnect() && BdEn())
        LogThreadStart();
}

TKvBotDriver::~TKvBotDriver()
{
    // An exception leaving a destructor would end the program, so any from Destroy is swallowed;
    // FDestroyed turns a later call into a no-op, so calling Destroy first costs nothing.
    try {
        Destroy();
    } catch (...) {
        // The owner that wants to see a failed save calls Destroy itself.
    }
}

// Re-reads the settings and reconnects; unlike the constructor it starts no log thread, and a
// failed configuration read leaves the earlier connection definition in place.
void TKvBotDriver::Init()
{
    LoadSettings();
    if (ServerCfgRead())
        BdConnect();
}

void TKvBotDriver::CreateOutboxes()
{
    // Every status report from either outbox goes through DoLogState.
    const auto report = [this](Tobj obj, TStatus status, const QString& mess) {
        DoLogState(obj, status, mess);
    };
    // Both outboxes share one age limit and one backoff range.
    TDeliveryRules rules;
    rules.MaxAge = FOptions.DeliveryMaxAge;
    rules.FirstBackoff = FOptions.DeliveryFirstBackoff;
    rules.MaxBackoff = FOptions.DeliveryMaxBackoff;

    TTgOutbox::THooks tgHooks;
    // The bot is looked up at each attempt, so a message queued while TgInit swaps bots goes out
    // through the new one.
    tgHooks.Send = [this](qint64 chatId, const QString& text, const THttpAbort& abort) {
        const std::shared_ptr<TTgBot> bot = CurrentTgBot();
        if (bot)
            return bot->Api().SendMessageOnce(chatId, text, &abort);
        TTgReply reply = TTgReply::NotSent(QStringLiteral("Tg Bot не запущен"));
        // Without a token no bot will come to send it; otherwise the bot is being restarted
        // and the message waits for it.
        if (TgId().isEmpty()) {
            // Only the tokenless case gets a response with status 401; while a bot is being
            // restarted the reply stays a plain NotSent one.
            reply.Responded = true;
            reply.HttpStatus = 401;
        }
        return reply;
    };
    tgHooks.Report = report;
    tgHooks.LogTg = [this] { return LogTg(); };
    // Telegram alone gets pacing for the bot, private chats and group chats, with a margin, and
    // several send workers.
    TTgOutbox::TOptions tgOptions;
    tgOptions.Pace.Bot = FOptions.TgRateBot;
    tgOptions.Pace.PrivateChat = FOptions.TgRatePrivateChat;
    tgOptions.Pace.GroupChat = FOptions.TgRateGroupChat;
    tgOptions.Pace.Margin = FOptions.TgRateMargin;
    tgOptions.Rules = rules;
    tgOptions.Capacity = FOptions.OutboxCapacity;
    tgOptions.Workers = FOptions.TgSendWorkers;
    FTgOutbox = std::make_unique<TTgOutbox>(std::move(tgHooks), tgOptions);

    TSmsOutbox::THooks smsHooks;
    // std::nullopt, rather than a reply, means no client exists at this moment.
    smsHooks.Send = [this](const QString& phone, const QString& text,
                           const THttpAbort& abort) -> std::optional<TSmsRuClient::TReply> {
        const std::shared_ptr<TSmsRuClient> client = CurrentSmsRuClient();
        if (!client)
            return std::nullopt;
        // The account key of the moment: a changed key takes effect with the next SMS.
        return client->Send(SmsRuId(), phone, text, &abort);
    };
    smsHooks.Report = report;
    smsHooks.LogSmsRu = [this] { return LogSmsRu(); };
    TSmsOutbox::TOptions smsOptions;
    smsOptions.Rules = rules;
    smsOptions.Capacity = FOptions.OutboxCapacity;
    FSmsOutbox = std::make_unique<TSmsOutbox>(std::move(smsHooks), smsOptions);
}

void TKvBotDriver::Destroy()
{
    // exchange lets the body run once, even when the owner and the destructor both call it;
    // setting the flag first also keeps LogThreadStart from starting a new thread during shutdown.
    if (FDestroyed.exchange(true))
        return;
    // Intake stops first: the log thread, any thread retired earlier, then the UDP listener, so
    // nothing new enters the queue while it drains.
    LogThreadStop();
    JoinRetiredLogThreads();
    FUDPSrv.reset();
    // Events and messages already received are still delivered while the channels are up, both
    // channels at once, until one common limit; then whatever is under way is interrupted and
    // what is left is said, not dropped in silence. The count is of messages (one per
    // recipient), plus events that never reached dispatch.
    const auto drainUntil = std::chrono::steady_clock::now() + FOptions.DispatchDrainLimit;
    // The queue may use the whole limit and each outbox only what remains of it: with a 10 s limit
    // and a queue that takes 4 s, the outboxes get 6 s. The queue closes first because dispatching
    // posts into the outboxes.
    std::size_t undelivered = 0;
    if (FDispatchQueue)
        undelivered += FDispatchQueue->Close(FOptions.DispatchDrainLimit);
    if (FTgOutbox)
        undelivered += FTgOutbox->Stop(drainUntil);
    if (FSmsOutbox)
        undelivered += FSmsOutbox->Stop(drainUntil);
    if (undelivered > 0)
        DoLogState(TobjServMes, TstProc,
                   QStringLiteral("Не доставлено событий при остановке: %1").arg(undelivered));
    // The bot and the client go only after the outboxes stopped, since their send hooks still use
    // them; empty values stop without starting anew.
    TgInit(QString());
    SmsRuInit(QString());
    FDispatchQueue.reset();
    // Settings are saved last, after the connection closed; if the save throws, everything else
    // has already stopped.
    FDMan->Close();
    SaveSettings();
}

// Every report callback built in this class ends here and is passed on to FStatus.
void TKvBotDriver::DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const
{
    FStatus.DoLogState(Obj, Status, Mess);
}

// ---- properties -----------------------------------------------------------------------------

TLogState TKvBotDriver::LogState() const { return FStatus.LogState(); }
void TKvBotDriver::SetLogState(TLogState value) { FStatus.SetLogState(std::move(value)); }

QString TKvBotDriver::TgId() const { return FSettings.Get(&TConf::TgId); }
// Changing the token restarts nothing: a running bot keeps the old one until the next
// SetTgEn(true), though the send hook's empty-token check sees the new value at once.
void TKvBotDriver::SetTgId(const QString& value) { FSettings.Set(&TConf::TgId, value); }

bool TKvBotDriver::TgEn() const { return FSettings.Get(&TConf::TgEn); }
// Switching on starts a bot with the stored token, switching off stops it; TgInit drops any
// running bot either way.
void TKvBotDriver::SetTgEn(bool value)
{
    FSettings.Set(&TConf::TgEn, value);
    TgInit(value ? TgId() : QString());
}

bool TKvBotDriver::BdEn() const { return FSettings.Get(&TConf::BdEn); }
// The result of LogThreadStart is not used, so LogThreadActive, not BdEn, tells whether a thread
// runs.
void TKvBotDriver::SetBdEn(bool value)
{
    FSettings.Set(&TConf::BdEn, value);
    if (value)
        LogThreadStart();
    else
        LogThreadStop();
}

// The limit BdMes compares each log event's temperature with, read anew for each event.
double TKvBotDriver::BdTmpLimit() const { return FSettings.Get(&TConf::BdTmpLimit); }
void TKvBotDriver::SetBdTmpLimit(double value) { FSettings.Set(&TConf::BdTmpLimit, value); }

QString TKvBotDriver::TgMessFrm() const { return FSettings.Get(&TConf::TgMessFrm); }
void TKvBotDriver::SetTgMessFrm(const QString& value) { FSettings.Set(&TConf::TgMessFrm, value); }

QString TKvBotDriver::SmsRuId() const { return FSettings.Get(&TConf::SmsRuId); }
// Setting the key restarts nothing; SmsRuInit runs only from SetSmsRuEn and Destroy.
void TKvBotDriver::SetSmsRuId(const QString& value) { FSettings.Set(&TConf::SmsRuId, value); }

bool TKvBotDriver::SmsRuEn() const { return FSettings.Get(&TConf::SmsRuEn); }
// Switching on builds a new client and checks the balance with the stored key on the calling
// thread before returning.
void TKvBotDriver::SetSmsRuEn(bool value)
{
    FSettings.Set(&TConf::SmsRuEn, value);
    SmsRuInit(value ? SmsRuId() : QString());
}

QString TKvBotDriver::SmsRuMessFrm() const { return FSettings.Get(&TConf::SmsRuMessFrm); }
void TKvBotDriver::SetSmsRuMessFrm(const QString& value) { FSettings.Set(&TConf::SmsRuMessFrm, value); }

bool TKvBotDriver::TgOnlyAdd() const { return FSettings.Get(&TConf::TgOnlyAdd); }
void TKvBotDriver::SetTgOnlyAdd(bool value) { FSettings.Set(&TConf::TgOnlyAdd, value); }

bool TKvBotDriver::SmsRuOnlyAdd() const { return FSettings.Get(&TConf::SmsRuOnlyAdd); }
void TKvBotDriver::SetSmsRuOnlyAdd(bool value) { FSettings.Set(&TConf::SmsRuOnlyAdd, value); }

QString TKvBotDriver::TgAdd() const { return FSettings.Get(&TConf::TgAdd); }
void TKvBotDriver::SetTgAdd(const QString& value) { FSettings.Set(&TConf::TgAdd, value); }

QString TKvBotDriver::SmsRuAdd() const { return FSettings.Get(&TConf::SmsRuAdd); }
void TKvBotDriver::SetSmsRuAdd(const QString& value) { FSettings.Set(&TConf::SmsRuAdd, value); }

// The filter text is read anew by each MessFltrPass call, so a change applies to the next event.
QString TKvBotDriver::MessFltr() const { return FSettings.Get(&TConf::MessFltr); }
void TKvBotDriver::SetMessFltr(const QString& value) { FSettings.Set(&TConf::MessFltr, value); }

// The switches live apart from TConf and are not part of its snapshot.
bool TKvBotDriver::LogUdp() const { return FSettings.Switch(TSwitch::LogUdp); }
void TKvBotDriver::SetLogUdp(bool value) { FSettings.SetSwitch(TSwitch::LogUdp, value); }
bool TKvBotDriver::LogTg() const { return FSettings.Switch(TSwitch::LogTg); }
void TKvBotDriver::SetLogTg(bool value) { FSettings.SetSwitch(TSwitch::LogTg, value); }
bool TKvBotDriver::LogBd() const { return FSettings.Switch(TSwitch::LogBd); }
void TKvBotDriver::SetLogBd(bool value) { FSettings.SetSwitch(TSwitch::LogBd, value); }
bool TKvBotDriver::LogSmsRu() const { return FSettings.Switch(TSwitch::LogSmsRu); }
void TKvBotDriver::SetLogSmsRu(bool value) { FSettings.SetSwitch(TSwitch::LogSmsRu, value); }
bool TKvBotDriver::TgGetIdEn() const { return FSettings.Switch(TSwitch::TgGetIdEn); }
void TKvBotDriver::SetTgGetIdEn(bool value) { FSettings.SetSwitch(TSwitch::TgGetIdEn, value); }

bool TKvBotDriver::AutoLoadOnWin() const { return FSettings.Switch(TSwitch::AutoLoadOnWin); }
void TKvBotDriver::SetAutoLoadOnWin(bool value)
{
    // The flag follows the entry: when writing it fails, the error reaches the caller and the flag
    // keeps saying what is really there.
    if (value)
        Autorun::SetOn(FAppPath);
    else
        Autorun::SetOff();
    // IsOn is read back instead of storing value, so a removal or write that did not take effect
    // leaves the flag matching the real entry.
    FSettings.SetSwitch(TSwitch::AutoLoadOnWin, Autorun::IsOn());
}

// A copy of the settings record, without the switches.
TConf TKvBotDriver::Conf() const { return FSettings.Snapshot(); }

// 0 once Destroy has dropped the listener.
quint16 TKvBotDriver::UdpPort() const { return FUDPSrv ? FUDPSrv->Port() : 0; }

// ---- settings file ----------------------------------------------------------------------------

// Fills the settings directly: nothing is started or stopped, whatever the file says.
void TKvBotDriver::LoadSettings()
{
    // The autorun switch is set from the actual entry before the file is read.
    FSettings.SetSwitch(TSwitch::AutoLoadOnWin, Autorun::IsOn());
    // Each key that Load returns is reported through SettingsFile::InvalidUtf8Report.
    for (const QString& key : FSettings.Load(Paths::SettingsFilePath()))
        DoLogState(TObjNone, TstProc, SettingsFile::InvalidUtf8Report(key));
}

// Writes to the same path LoadSettings reads; Destroy calls it last.
void TKvBotDriver::SaveSettings() { FSettings.Save(Paths::SettingsFilePath()); }

bool TKvBotDriver::MessFltrPass(const QString& name, const TMes& mes) const
{
    return ::MessFltrPass(MessFltr(), name, mes);
}

// ---- database ---------------------------------------------------------------------------------

namespace {

const QString kNoServerCfg =
    QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Kestrava");
const QString kDbVersion = QStringLiteral("Версия базы: ");

} // namespace

// A missing file and an unreadable one give different reports; either way false is returned and
// any configuration read before stays.
bool TKvBotDriver::ServerCfgRead()
{
    const QString path = Paths::ServerConfigPath();
    const TServerConfigRead read = ReadServerConfig(path);
    if (read.Missing) {
        DoLogState(TobjBase, TStNone, kNoServerCfg);
        return false;
    }
    if (!read.Config) {
        DoLogState(TobjBase, TStNone,
                   kNoServerCfg + QStringLiteral(": ") + path + QStringLiteral(": ") + read.Error);
        return false;
    }
    std::lock_guard lock(FServerCfgLock);
    FServerCfg = std::make_unique<TServerConfig>(*read.Config);
    return true;
}

bool TKvBotDriver::BdConnect()
{
    // The configuration is copied under the lock and the lock released, so connecting to a slow
    // server does not block ServerCfgRead.
    std::optional<TServerConfig> config;
    {
        std::lock_guard lock(FServerCfgLock);
        if (FServerCfg)
            config = *FServerCfg;
    }
    if (!config)
        return false;
    // The old connection is closed before the new definition, so later connections are made to the
    // current server.
    FDMan->Close();
    FDMan->Define(TConnectionDef::FromServerConfig(*config));

    bool opened = false;
    try {
        TDbConnection db(*FDMan);
        QSqlQuery query = db.Exec(Statements::Version());
        // Opened means the version query ran: if only the fetch fails afterwards, the error is
        // reported yet true is returned.
        opened = true;
        QString version;
        // No row leaves the version empty.
        if (query.next())
            version = query.value(QStringLiteral("value")).toString();
        TDbConnection::CheckFetch(query);
        DoLogState(TobjBase, TstConNorm, kDbVersion + version);
    } catch (const TDbError& error) {
        DoLogState(TobjBase, TstConErr, error.Text());
    }
    return opened;
}

QStringList TKvBotDriver::FindPhones(const QString& Phone, const QString& CountryCode,
                                     const QString& CityCode, const QString& Number,
                                     const QString& Description) const
{
    // The directory queries go unchanged to TDirectory, which works through the connection manager
    // that BdConnect defines.
    return FDirectory->FindPhones(Phone, CountryCode, CityCode, Number, Description);
}

QStringList TKvBotDriver::GetEmpPhones(const QString& EmployeeId) const
{
    return FDirectory->GetEmpPhones(EmployeeId);
}

bool TKvBotDriver::SetPhoneDescription(const QString& PhoneId, const QString& Description) const
{
    return FDirectory->SetPhoneDescription(PhoneId, Description);
}

QByteArray TKvBotDriver::GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const
{
    return FDirectory->GetEmpPhoto(EmployeeId, PhotoNumber);
}

int TKvBotDriver::GetEmployee(const QString& EmployeeId, TUserData& UserData) const
{
    return FDirectory->GetEmployee(EmployeeId, UserData);
}

QStringList TKvBotDriver::KVGetDrivers() const { return FDirectory->KVGetDrivers(); }

QStringList TKvBotDriver::KVGetLogMsgSubtypes() const { return FDirectory->KVGetLogMsgSubtypes(); }

// Installs the database reaction with this program's path.
void TKvBotDriver::ReactionCreate() { FReactionInstaller->Install(FAppPath); }

// ---- event intake -----------------------------------------------------------------------------

void TKvBotDriver::UdpRead(const QByteArray& datagram)
{
    const QString text = QString::fromUtf8(datagram);
    // The raw text is logged, when LogUdp is on, before parsing, so a datagram that fails to parse
    // can still be seen.
    if (LogUdp())
        DoLogState(TobjServMes, TstRecMes, text);
    TMes mes;
    // Parsing uses the system locale; a datagram it rejects is reported with its text and dropped.
    if (const std::optional<TDatagramError> error = ApplyDatagram(text, QLocale::system(), mes, true)) {
        DoLogState(TobjServMes, TstProc, DroppedDatagramReport(*error, text));
        return;
    }
    // Marks the event as coming from a datagram rather than the database log.
    mes.MessFromBase = false;
    EnqueueMes(std::move(mes));
}

void TKvBotDriver::EnqueueMes(TMes mes)
{
    // After Destroy has dropped the queue, events are discarded here.
    if (FDispatchQueue)
        FDispatchQueue->Enqueue(std::move(mes));
}

void TKvBotDriver::DispatchMes(const TMes& Mes) { FDispatcher->DispatchMes(Mes); }

bool TKvBotDriver::TgSendMes(const QString& chat, const QString& phone, const TMes& mes)
{
    // Goes through the dispatcher, unlike TgPostMes, which puts ready text straight into the
    // outbox.
    return FDispatcher->TgSendMes(chat, phone, mes);
}

bool TKvBotDriver::TgPostMes(qint64 ChatId, const QString& Phone, const QString& Text)
{
    // False when there is no outbox or Post returns false.
    return FTgOutbox && FTgOutbox->Post(ChatId, Phone, Text);
}

bool TKvBotDriver::SmsRuPost(const QString& phone, const QString& message)
{
    return FSmsOutbox && FSmsOutbox->Post(phone, message);
}

// Messages waiting in an outbox, 0 without one.
std::size_t TKvBotDriver::TgPending() const { return FTgOutbox ? FTgOutbox->Pending() : 0; }

std::size_t TKvBotDriver::SmsRuPending() const { return FSmsOutbox ? FSmsOutbox->Pending() : 0; }

bool TKvBotDriver::LogThreadActive() const
{
    std::lock_guard lock(FLogThreadLock);
    // A thread that has finished counts as inactive even though it is still held.
    return FLogThread && !FLogThread->Finished();
}

bool TKvBotDriver::LogThreadStart()
{
    std::lock_guard lock(FLogThreadLock);
    // A driver that is being destroyed starts nothing that could outlive it.
    if (FDestroyed)
        return false;
    // A live thread is never replaced; a finished one is.
    if (FLogThread && !FLogThread->Finished())
        return false;
    try {
        // Retired threads that have ended are dropped here, while the lock is held.
        ReapFinishedLogThreads();
        FLogThread.reset();
        auto thread = std::make_unique<TLogThread>(
            *FDMan, [this](Tobj obj, TStatus status, const QString& mess) { DoLogState(obj, status, mess); },
            [this](const TMes& mes) { BdMes(mes); },
            TLogThreadTiming{FOptions.LogStartDelay, FOptions.LogPollPause});
        thread->Start();
        // The new thread becomes current only after Start succeeded; if anything throws, none is
        // current and false is returned.
        FLogThread = std::move(thread);
        return true;
    } catch (...) {
        return false;
    }
}

bool TKvBotDriver::LogThreadStop()
{
    std::unique_ptr<TLogThread> stopping;
    {
        std::lock_guard lock(FLogThreadLock);
        // The thread is taken out under the lock and waited for outside it, so LogThreadActive and
        // LogThreadStart are not blocked for up to LogStopWait; every path returns true.
        stopping = std::move(FLogThread);
    }
    if (!stopping)
        return true;
    stopping->RequestStop();
    if (stopping->WaitFinished(FOptions.LogStopWait)) {
        stopping->Join();
        return true;
    }
    // Still inside a query: it finishes on its own and is joined later, by Destroy at the latest.
    std::lock_guard lock(FLogThreadLock);
    FRetiredLogThreads.push_back(std::move(stopping));
    return true;
}

void TKvBotDriver::ReapFinishedLogThreads()
{
    // Called under FLogThreadLock; joining a thread that has ended does not wait.
    std::erase_if(FRetiredLogThreads,
                  [](const std::unique_ptr<TLogThread>& thread) { return thread->Finished(); });
}

void TKvBotDriver::JoinRetiredLogThreads()
{
    std::vector<std::unique_ptr<TLogThread>> joining;
    {
        std::lock_guard lock(FLogThreadLock);
        // The list is swapped out, so the joins, which may wait for a query to end, run without
        // the lock.
        joining.swap(FRetiredLogThreads);
    }
    for (const auto& thread : joining)
        thread->Join();
}

void TKvBotDriver::BdMes(const TMes& Mes)
{
    if (LogBd()) {
        DoLogState(TobjLog, TstRecMes,
                   Mes.EmployeeFullName() + u' ' + Mes.DriverName + u' ' + Mes.Message + u' ' + Mes.Details);
    }
    // Only events that AboveTemperatureLimit accepts against the current limit are dispatched; the
    // rest are at most logged.
    if (AboveTemperatureLimit(Mes.TemperatureResult, BdTmpLimit()))
        EnqueueMes(Mes);
}

// ---- channels ---------------------------------------------------------------------------------

namespace {

// A base address from the environment, or the public service; no trailing "/".
QString ServiceBaseUrl(const char* variable, const QString& fallback)
{
    // Surrounding spaces go, an empty or unset variable falls back, and every trailing slash is
    // cut: a value ending in two slashes loses both.
    QString url = qEnvironmentVariable(variable).trimmed();
    if (url.isEmpty())
        url = fallback;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

std::shared_ptr<TTgBot> TKvBotDriver::CurrentTgBot() const
{
    // A copy of the pointer is returned, so the bot lives on for its caller even if TgInit drops
    // it meanwhile.
    std::lock_guard lock(FTgLock);
    return FTgBot;
}

bool TKvBotDriver::TgRunning() const { return CurrentTgBot() != nullptr; }

void TKvBotDriver::TgInit(const QString& token)
{
    // FTgInitLock keeps two starts or stops from interleaving, while FTgLock guards only the
    // pointer and is held briefly, so senders are not held up by a bot that is starting or
    // stopping.
    std::lock_guard starting(FTgInitLock);
    if (const std::shared_ptr<TTgBot> running = CurrentTgBot()) {
        // Stopped while still current, so that the replies of a handler under way go out.
        running->Stop();
        std::lock_guard lock(FTgLock);
        FTgBot.reset();
    }
    // An empty token only stops.
    if (token.isEmpty()) {
        DoLogState(TobjTg, TStNone, QStringLiteral("Tg Bot остановлен"));
        return;
    }

    TTgHooks hooks;
    // Each hook calls back into this object; the subscription and last-message handlers build
    // their helpers anew for each call.
    hooks.Report = [this](Tobj obj, TStatus status, QString text) { DoLogState(obj, status, text); };
    hooks.LogTg = [this] { return LogTg(); };
    hooks.TgGetIdEn = [this] { return TgGetIdEn(); };
    hooks.RegUser = [this](qint64 userId) { TgRegUser(userId); };
    hooks.UnregUser = [this](qint64 userId) { TgUnregUser(userId); };
    hooks.LastMes = [this](qint64 userId) { TgLastMes(userId); };
    hooks.OnContact = [this](const TTgMessage& message) { TgOnContact(message); };
    TTgBot::TOptions options;
    options.PollInterval = FOptions.TgPollInterval;
    // PELORIN_TELEGRAM_API_URL can redirect the API base.
    auto bot = std::make_shared<TTgBot>(
        ServiceBaseUrl("PELORIN_TELEGRAM_API_URL", QStringLiteral("https://api.telegram.org")), token,
        std::move(hooks), options);
    {
        // Published before Start, so anything the worker does through this object finds the bot
        // current.
        std::lock_guard lock(FTgLock);
        FTgBot = bot;
    }
    // Reported before the worker starts, so that it always precedes the worker's own reports.
    DoLogState(TobjTg, TStNone, QStringLiteral("Tg Bot запущен"));
    bot->Start();
}

TTgReply TKvBotDriver::TgSendText(qint64 ChatId, const QString& Text, bool RemoveKeyboard)
{
    const std::shared_ptr<TTgBot> bot = CurrentTgBot();
    // Without a bot the reply is a NotSent one and nothing is queued, unlike TgPostMes.
    if (!bot)
        return TTgReply::NotSent(QStringLiteral("Tg Bot не запущен"));
    return bot->Api().SendText(ChatId, Text, RemoveKeyboard ? TTgKeyboard::Remove : TTgKeyboard::Keep);
}

TTgReply TKvBotDriver::TgSendContactRequest(qint64 ChatId, const QString& Text)
{
    const std::shared_ptr<TTgBot> bot = CurrentTgBot();
    if (!bot)
        return TTgReply::NotSent(QStringLiteral("Tg Bot не запущен"));
    return bot->Api().SendText(ChatId, Text, TTgKeyboard::RequestContact);
}

TTgReply TKvBotDriver::TgSendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo)
{
    const std::shared_ptr<TTgBot> bot = CurrentTgBot();
    if (!bot)
        return TTgReply::NotSent(QStringLiteral("Tg Bot не запущен"));
    return bot->Api().SendPhoto(ChatId, Caption, Photo);
}

// The reply is not looked at.
void TKvBotDriver::TgSendHelp(qint64 ChatId) { TgSendText(ChatId, TTgCommands::HelpText(), false); }

void TKvBotDriver::TgSendMenu(qint64 ChatId) { TgSendHelp(ChatId); }

// Subscriptions live in the access-control database only; these handlers keep no state of their own.
void TKvBotDriver::TgRegUser(qint64 UserId)
{
    // Each call builds a new TTgSubscriptions over this object, the directory and FStatus.
    TTgSubscriptions(*this, *FDirectory, FStatus).TgRegUser(UserId);
}

void TKvBotDriver::TgUnregUser(qint64 UserId)
{
    TTgSubscriptions(*this, *FDirectory, FStatus).TgUnregUser(UserId);
}

void TKvBotDriver::TgLastMes(qint64 UserId)
{
    // TTgLastMes also gets the settings and the connection manager.
    TTgLastMes(*this, *FDirectory, FStatus, FSettings, *FDMan).TgLastMes(UserId);
}

void TKvBotDriver::TgOnContact(const TTgMessage& Message)
{
    TTgSubscriptions(*this, *FDirectory, FStatus).TgOnContact(Message);
}

bool TKvBotDriver::TgSendMes(qint64 ChatId, const QString& Phone, const QString& Text)
{
    // The outbox delivers it and reports it, as sent or as not delivered.
    return TgPostMes(ChatId, Phone, Text);
}

// Unlike TgSendText, the caller chooses the keyboard.
TTgReply TKvBotDriver::SendText(qint64 ChatId, const QString& Text, TTgKeyboard Keyboard)
{
    const std::shared_ptr<TTgBot> bot = CurrentTgBot();
    if (!bot)
        return TTgReply::NotSent(QStringLiteral("Tg Bot не запущен"));
    return bot->Api().SendText(ChatId, Text, Keyboard);
}

TTgReply TKvBotDriver::SendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo)
{
    return TgSendPhoto(ChatId, Caption, Photo);
}

std::shared_ptr<TSmsRuClient> TKvBotDriver::CurrentSmsRuClient() const
{
    // As CurrentTgBot, for the SMS client.
    std::lock_guard lock(FSmsRuLock);
    return FSmsRuClient;
}

void TKvBotDriver::SmsRuInit(const QString& key)
{
    // A balance query under way on another thread (a gateway that does not answer) must not hold
    // this switch, or the stop, up.
    if (const std::shared_ptr<TSmsRuClient> current = CurrentSmsRuClient())
        current->Interrupt();
    // The interrupt comes before taking FSmsRuInitLock, so an SmsRuInit waiting in Balance returns
    // Aborted and releases the lock.
    std::lock_guard initialising(FSmsRuInitLock);
    {
        std::lock_guard lock(FSmsRuLock);
        FSmsRuClient.reset();
    }
    if (key.isEmpty())
        return;
    // PELORIN_SMS_API_URL can redirect the gateway.
    auto client = std::make_shared<TSmsRuClient>(
        ServiceBaseUrl("PELORIN_SMS_API_URL", QStringLiteral("https://sms.ru")));
    {
        std::lock_guard lock(FSmsRuLock);
        // Published before the balance check, so the outbox can send with it meanwhile.
        FSmsRuClient = client;
    }
    // The balance is checked with the key passed in, and the result is only reported.
    const TSmsRuClient::TReply reply = client->Balance(key);
    if (reply.Aborted)
        return; // switched off or stopping meanwhile
    if (reply.Accepted())
        DoLogState(TobjSmsru, TstConNorm, QStringLiteral("Баланс: ") + reply.Record.Balance);
    else
        DoLogState(TobjSmsru, TstConErr, reply.Reason());
}

bool TKvBotDriver::SmsRuSend(const QString& phone, const QString& message)
{
    // The outbox delivers it and reports it, as sent or as not delivered.
    return SmsRuPost(phone, message);
}
