#pragma once

#include "app/DriverOptions.h"
#include "core/BotTypes.h"
#include "telegram/TgTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>

class TAcsDatabase;
class TConnectionManager;
class TDispatchQueue;
class TDispatcher;
class TLogPoller;
class TSerialTasks;
class TSettings;
class TSmsChannel;
class TStatusSink;
class TTgChannel;
class TUdpListener;

// The one object that owns every runtime part of KestravaPelorin: the settings, the database
// connection, the datagram listener and its dispatch queue, the event log poller, the Telegram bot
// and the SMS gateway client. Every outcome and error is reported through DoLogState.
//
// Threads: properties may be read and written from any thread; the settings take their lock and
// readers get copies. DoLogState calls the owner's sink on the reporting thread.
class TKvBotDriver {
public:
    // Create: throws std::runtime_error when the datagram listener cannot be opened or the settings
    // file cannot be loaded (an unreadable server configuration is reported, not thrown). A driver whose
    // construction failed never writes the settings file.
    explicit TKvBotDriver(const QString& AppPath, const TDriverOptions& options = {});
    ~TKvBotDriver(); // runs Destroy when the owner has not, swallowing its errors

    TKvBotDriver(const TKvBotDriver&) = delete;
    TKvBotDriver& operator=(const TKvBotDriver&) = delete;

    void Init();
    // Ordered teardown, then the settings are saved; a save error is thrown after everything
    // else has stopped. Safe to call more than once; only the first call does anything.
    void Destroy();

    void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const;

    // ---- properties -------------------------------------------------------------------------
    TLogState LogState() const;
    void SetLogState(TLogState value);

    QString TgId() const;
    void SetTgId(const QString& value);
    bool TgEn() const;
    void SetTgEn(bool value);
    bool BdEn() const;
    void SetBdEn(bool value);
    double BdTmpLimit() const;
    void SetBdTmpLimit(double value);
    QString TgMessFrm() const;
    void SetTgMessFrm(const QString& value);
    QString SmsRuId() const;
    void SetSmsRuId(const QString& value);
    bool SmsRuEn() const;
    void SetSmsRuEn(bool value);
    QString SmsRuMessFrm() const;
    void SetSmsRuMessFrm(const QString& value);
    bool TgOnlyAdd() const;
    void SetTgOnlyAdd(bool value);
    bool SmsRuOnlyAdd() const;
    void SetSmsRuOnlyAdd(bool value);
    QString TgAdd() const;
    void SetTgAdd(const QString& value);
    QString SmsRuAdd() const;
    void SetSmsRuAdd(const QString& value);
    QString MessFltr() const;
    void SetMessFltr(const QString& value);

    bool LogUdp() const;
    void SetLogUdp(bool value);
    bool LogTg() const;
    void SetLogTg(bool value);
    bool LogBd() const;
    void SetLogBd(bool value);
    bool LogSmsRu() const;
    void SetLogSmsRu(bool value);
    bool TgGetIdEn() const;
    void SetTgGetIdEn(bool value);

    bool AutoLoadOnWin() const;
    void SetAutoLoadOnWin(bool value);

    // One consistent copy of every persisted setting, for work that reads several at once.
    TConf Conf() const;
    QString AppPath() const { return FAppPath; }
    quint16 UdpPort() const; // the port the listener is bound to

    // ---- settings file ----------------------------------------------------------------------
    // Both throw std::runtime_error: a file that cannot be read or holds a single non-object value,
    // a file that cannot be written (the old file is then kept). After a failed load, SaveSettings
    // writes nothing for the rest of the run.
    void LoadSettings();
    void SaveSettings();

    // Whether the event passes the named filter of MessFltr.
    bool MessFltrPass(const QString& name, const TMes& mes) const;

    // ---- database -----------------------------------------------------------------------------
    // Reads server.config; a missing or unreadable file is reported (TobjBase, TStNone) and gives
    // false, and a configuration read earlier stays.
    bool ServerCfgRead();
    // (Re)defines the connection "KV" from the configuration read and reports the database
    // version; false when the version query could not run (reported as TstConErr). On the calling
    // thread; the driver's own start and Init run the check on a thread of their own instead.
    bool BdConnect();
    // Waits until the database check of the start or of Init has run; for tests.
    void WaitDatabaseStart();

    // Directory operations; any thread. Failures are reported (TobjBase, TstProc) and give an
    // empty result. GUIDs in results read "{UPPER-CASE}".
    QStringList FindPhones(const QString& Phone, const QString& CountryCode, const QString& CityCode,
                           const QString& Number, const QString& Description) const; // EmpId=PhoneId
    QStringList GetEmpPhones(const QString& EmployeeId) const;                       // Description=Phone
    bool SetPhoneDescription(const QString& PhoneId, const QString& Description) const;
    QByteArray GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const;
    int GetEmployee(const QString& EmployeeId, TUserData& UserData) const; // rows found, -1 not queried
    QStringList KVGetDrivers() const;                                      // id=name
    QStringList KVGetLogMsgSubtypes() const;                               // Id=Name
    // Installs the reaction that runs PelorinSend for every event; failures are reported.
    void ReactionCreate();
    // The holder of the definition "KV" and of every thread's kept connection
    // (acsdb/ConnectionManager.h).
    const TConnectionManager& DMan() const;

    // ---- event intake -------------------------------------------------------------------------
    // Handler of one received datagram, on a receiving thread: decode, report, parse, enqueue.
    void UdpRead(const QByteArray& datagram);
    // Puts an event on the dispatch queue; DispatchMes runs on the dispatch thread in order.
    void EnqueueMes(TMes mes);
    // Delivers one event to every recipient of both channels, on the calling thread.
    void DispatchMes(const TMes& Mes);
    // One Telegram message with the event to the chat written as text (the phone goes into the
    // report only); false for an invalid or zero chat id and for a failed send (reported).
    bool TgSendMes(const QString& chat, const QString& phone, const TMes& mes);
    // Hands a message to the channel's outbox, which delivers and reports it; false once the
    // driver is stopping.
    bool TgPostMes(qint64 ChatId, const QString& Phone, const QString& Text);
    bool SmsRuPost(const QString& phone, const QString& message);
    // Messages waiting in the outboxes, in delivery or for a retry.
    std::size_t TgPending() const;
    std::size_t SmsRuPending() const;

    // Event log poller. Stop waits LogStopWait for the thread; one still busy with a query is
    // left to finish and joined at the latest by Destroy, so no poller outlives the driver.
    bool LogThreadActive() const;
    bool LogThreadStart();
    bool LogThreadStop();
    // Event callback of the poller, on its thread: reported when LogBd is on, queued for
    // dispatch when its temperature is above BdTmpLimit (or the limit is not a number).
    void BdMes(const TMes& Mes);

    // ---- channels -----------------------------------------------------------------------------
    // Stops a running bot (waiting for its poll or handler under way), then starts one for the
    // token; an empty token only stops and reports "Tg Bot остановлен".
    void TgInit(const QString& token);
    bool TgRunning() const;
    // The sends of the bot's replies and of event delivery, on the calling thread, returning
    // what Telegram answered (TTgReply::NotSent when the bot is not running). A text too long
    // for one message goes out in several; a 429 is waited out once (at most 60 s, not past a
    // stop). No status report is made here: the caller reports.
    TTgReply TgSendText(qint64 ChatId, const QString& Text, bool RemoveKeyboard);
    // A text with the registration keyboard: one button that shares the user's own contact.
    TTgReply TgSendContactRequest(qint64 ChatId, const QString& Text);
    TTgReply TgSendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo);
    void TgSendHelp(qint64 ChatId);
    void TgSendMenu(qint64 ChatId);
    // The bot's commands that work on subscriptions, on the poller's thread.
    void TgRegUser(qint64 UserId);
    void TgUnregUser(qint64 UserId);
    void TgLastMes(qint64 UserId);
    void TgOnContact(const TTgMessage& Message);

    // Releases the gateway client; a non-empty key builds a new one and reports the balance or
    // the refusal.
    void SmsRuInit(const QString& key);
    // One SMS with the current SmsRuId as the account key; true when the gateway accepted it.
    // Failures are reported (TstConErr), a sent SMS only when LogSmsRu is on.
    bool SmsRuSend(const QString& phone, const QString& message);

private:
    const QString FAppPath;
    const TDriverOptions FOptions;
    std::atomic<bool> FDestroyed{false};

    // Owned parts in dependency order: each uses only parts declared above it, so they are
    // destroyed (bottom to top) before anything they use. The listener and the poller feed the
    // queue, the queue's thread runs the dispatcher, the dispatcher hands messages to the channels,
    // and everything reports through the status sink.
    const std::unique_ptr<TStatusSink> FStatus;
    const std::unique_ptr<TSettings> FSettings;
    const std::unique_ptr<TAcsDatabase> FDatabase;
    const std::unique_ptr<TSmsChannel> FSms;
    const std::unique_ptr<TTgChannel> FTg;
    const std::unique_ptr<TDispatcher> FDispatcher;
    const std::unique_ptr<TDispatchQueue> FDispatchQueue;
    const std::unique_ptr<TLogPoller> FLogPoller;
    const std::unique_ptr<TUdpListener> FUDPSrv;
    // The database check of the start and of Init; it may start the poller.
    const std::unique_ptr<TSerialTasks> FDbStart;
};
