#pragma once

#include "app/DriverOptions.h"
#include "core/BotTypes.h"
#include "core/ChannelFigures.h"
#include "core/IJournal.h"
#include "telegram/TgTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>

class IJournal;
class TAcsDatabase;
class TConnectionManager;
class TDeferredReports;
class TDispatcher;
class TEventIntake;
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

    // Loads the settings again, reads server.config and starts the database check on a thread of
    // its own: the version is reported once per start, and a stored "bdEn" starts the poller once
    // the database answers. With the journal, what the previous run left goes on first (see
    // TakeUpJournal), and then the events received since the driver was created.
    void Init();
    // Ordered teardown, then the settings are saved; a save error is thrown after everything
    // else has stopped. Safe to call more than once; only the first call does anything. With the
    // journal the listener goes on reading until the driver is destroyed: what comes meanwhile, and
    // what the stop could not deliver, waits in the journal for the next start.
    void Destroy();

    void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const;

    // ---- properties -------------------------------------------------------------------------
    TLogState LogState() const;
    void SetLogState(TLogState value);
    // Where each change of a channel's figures goes (see IStatusSink::DoChannelFigures).
    void SetFiguresState(TFiguresState value);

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

    // ---- database -----------------------------------------------------------------------------
    // Reads server.config; a missing or unreadable file is reported (TobjBase, TStNone) and gives
    // false, and a configuration read earlier stays.
    bool ServerCfgRead();
    // (Re)defines the connection "KV" from the configuration read and reports the database
    // version; false when the version query could not run (reported as TstConErr). On the calling
    // thread; Init runs the check on a thread of its own instead.
    bool BdConnect();
    // Waits until the database check of Init has run; for tests.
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
    // The listener and the poller hand their events to the intake themselves; these two are for
    // an owner that has an event of its own.
    // Puts an event on the dispatch queue, behind the received ones; ignored once Destroy began.
    void EnqueueMes(TMes mes);
    // Delivers one event to every recipient of both channels, on the calling thread.
    void DispatchMes(const TMes& Mes);
    // Hands a message to the Telegram channel's outbox, which delivers and reports it; false once
    // the driver is stopping.
    bool TgPostMes(qint64 ChatId, const QString& Phone, const QString& Text);
    // Messages waiting in the outboxes, in delivery or for a retry.
    std::size_t TgPending() const;
    std::size_t SmsRuPending() const;
    // Each channel's figures now: delivered, given up, waiting, health; for SMS the last balance.
    TChannelFigures TgFigures() const;
    TChannelFigures SmsRuFigures() const;

    // Event log poller. Stop waits LogStopWait for the thread; one still busy with a query is
    // left to finish and joined at the latest by Destroy, so no poller outlives the driver.
    bool LogThreadActive() const;
    bool LogThreadStart();
    bool LogThreadStop();

    // ---- channels -----------------------------------------------------------------------------
    // Stops a running bot (waiting for its poll or handler under way), then starts one for the
    // token; an empty token only stops and reports "Tg Bot остановлен".
    void TgInit(const QString& token);
    bool TgRunning() const;
    // The sends of the bot's replies, on the calling thread, returning what Telegram answered
    // (TTgReply::NotSent when the bot is not running). A text too long for one message goes out in several; a
    // 429 is waited out once (at most 60 s, not past a stop). No status report is made here: the caller
    // reports.
    TTgReply TgSendText(qint64 ChatId, const QString& Text, bool RemoveKeyboard);
    // A text with the registration keyboard: one button that shares the user's own contact.
    TTgReply TgSendContactRequest(qint64 ChatId, const QString& Text);
    TTgReply TgSendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo);
    // The bot's help text with its menu of commands.
    void TgSendMenu(qint64 ChatId);

    // Releases the gateway client; a non-empty key builds a new one and reports the balance or
    // the refusal.
    void SmsRuInit(const QString& key);
    // Hands one SMS to the outbox, which sends it with the SmsRuId of the moment and reports it
    // once (not delivered as TstConErr, sent only when LogSmsRu is on). True when the outbox took
    // it, false once the driver is stopping; it says nothing about the gateway's answer.
    bool SmsRuSend(const QString& phone, const QString& message);

    // The operator's test of a channel that is on: a short text to its extra recipients through
    // its outbox, delivered and reported like any message, and one report saying how many
    // recipients it went to. Returns that number.
    std::size_t TgSendTest();
    std::size_t SmsRuSendTest();

private:
    void PostDatabaseStart();
    // The previous run's messages back to their outboxes in their order, with their age; its
    // events to dispatch before anything received since. Messages older than the maximum age and
    // those whose request was under way are settled with one report each.
    void TakeUpJournal();
    bool ReplayMessage(const IJournal::TMessage& message);
    // Counts of the stop: what is left for the next start (or lost, without a journal) and what
    // the stop cut off while it may have arrived.
    void ReportStop(std::size_t left, std::size_t cut) const;
    QString TestText() const;
    void ReportTest(Tobj channel, std::size_t recipients) const;

    const QString FAppPath;
    const TDriverOptions FOptions;
    std::atomic<bool> FDestroyed{false};

    // Owned parts in dependency order: each uses only parts declared above it, so they are
    // destroyed (bottom to top) before anything they use. The listener and the poller feed the
    // intake, the intake's thread runs the dispatcher, the dispatcher hands messages to the
    // channels, and everything reports through the status sink.
    const std::unique_ptr<TStatusSink> FStatus;
    // The journal's reports wait for Init; the journal is null when it is off.
    const std::unique_ptr<TDeferredReports> FJournalReports;
    const std::unique_ptr<IJournal> FJournal;
    const std::unique_ptr<TSettings> FSettings;
    const std::unique_ptr<TAcsDatabase> FDatabase;
    const std::unique_ptr<TSmsChannel> FSms;
    const std::unique_ptr<TTgChannel> FTg;
    const std::unique_ptr<TDispatcher> FDispatcher;
    const std::unique_ptr<TEventIntake> FIntake;
    const std::unique_ptr<TLogPoller> FLogPoller;
    const std::unique_ptr<TUdpListener> FUDPSrv;
    // The database check of Init; it may start the poller.
    const std::unique_ptr<TSerialTasks> FDbStart;
};
