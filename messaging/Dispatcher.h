#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"
#include "core/IJournal.h"
#include "messaging/ChatId.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

class IPhoneBook;
class ISmsSender;
class ITgSender;
class TSettings;

// Chooses the recipients of one event and hands it to each: on Telegram to the extra chats of
// TgAdd (each optionally limited by a named filter) and, unless TgOnlyAdd, to the chats subscribed
// through the employee's phone rows; by SMS to the numbers of SmsRuAdd and, unless SmsRuOnlyAdd,
// to every phone of the employee. The extra recipients of both channels are served first; then
// the employee's phone rows are read for the others. The channels report each message; delivery
// goes on with the next recipient whatever became of the one before.
//
// An event whose phone rows cannot be read (the database is out of reach or slow) is held, and
// its subscribers and phones are served once the rows can be read again, in the order the events
// came, as long as the event is younger than the maximum age (on the clock it is given); older
// ones, the oldest beyond kHeldLimit and those still held at the stop are counted as not served
// (IPhoneBook).
//
// With a journal, an event that came journalled (TMes::JournalId) is marked done once all its
// messages are handed to the outboxes, or once it is dropped; a held one is marked held, since its
// extra recipients have their messages already.
//
// Threads: any; the held events are guarded. It reads the settings while the window may change
// them.
class TDispatcher {
public:
    using TTimePoint = IClock::TTimePoint;

    // How long an event waits for its employee's phone rows. A database that takes longer counts
    // as out of reach for this event: its extra recipients have been served already, and the
    // event is held for its subscribers and phones.
    static constexpr std::chrono::milliseconds kPhoneLookupPatience{500};
    // Events held at most; each is a few hundred bytes.
    static constexpr std::size_t kHeldLimit = 1000;

    // Every part must outlive the dispatcher. `heldMaxAge`: how old a held event may be when its
    // subscribers and phones are served. `journal`: none, or one that outlives the dispatcher.
    TDispatcher(const TSettings& settings, const IPhoneBook& phoneBook, ITgSender& tg, ISmsSender& sms,
                std::chrono::milliseconds heldMaxAge = std::chrono::minutes(10),
                const IClock& clock = RealClock(), IJournal* journal = nullptr);

    void DispatchMes(const TMes& mes);
    // Serves the held events while their phone rows can be read; for the dispatch thread when no
    // event comes.
    void ServeHeld();
    // Counts the held events as not served and forgets them: the stop.
    void DropHeld();
    // The stop with a journal: the held events are forgotten here but stay in the journal, to be
    // served at the next start. Returns how many there were.
    std::size_t LeaveHeld();
    std::size_t Held() const;

    // A recipient as TMes::HandedOver names it: the journal's channel and the outbox's key.
    static QString HandedOverName(const QString& channel, const QString& key);

    // One Telegram message to the chat written as text; the phone only goes into the report.
    // False when the chat is not a valid non-zero id (silently) or the send failed (reported).
    bool TgSendMes(const QString& chat, const QString& phone, const TMes& mes) const;

    // The operator's test of a channel: `text` to every extra recipient of the channel, whatever
    // their filters say, through the channel's outbox like any message. Returns how many
    // recipients it was handed over for.
    std::size_t TgSendTest(const QString& text) const;
    std::size_t SmsSendTest(const QString& text) const;

private:
    // Where an event's messages come from: when it came (their age counts from then), its journal
    // entry, and the recipients it has had a message for already.
    struct TOrigin {
        TTimePoint Received;
        IJournal::TId Event = 0;
        QStringList HandedOver;
        bool Served(const char* channel, const QString& key) const;
    };
    TOrigin OriginOf(const TMes& mes, TTimePoint received) const;

    struct THeld {
        TMes Mes;
        TTimePoint Received;
    };

    // An extra Telegram recipient's line: the chat as written and its filter (empty: every event).
    struct TExtraChat {
        QString Chat;
        QString Filter;
    };
    static TExtraChat ExtraChatOf(const QString& line);

    // The event's text on each channel that is on.
    struct TTexts {
        QString Tg;
        QString Sms;
    };

    static bool WantsPhones(const TConf& conf);
    static TTexts Texts(const TConf& conf, const TMes& mes);
    // When the event came: now, or its time of arrival when it waited for a restart.
    TTimePoint ReceivedAt(const TMes& mes) const;
    void Hold(const TMes& mes, TTimePoint received);
    void JournalDone(const TMes& mes) const;
    // Its extra recipients have their messages: a restart serves only the others.
    void JournalExtrasServed(const TMes& mes) const;
    // Counts dropped held events as not served; they are done.
    void CountUnserved(const std::vector<TMes>& dropped) const;
    void ExpireHeld();
    std::optional<THeld> TakeHeld();
    void ServeEmployee(const TConf& conf, const TTexts& texts, const QStringList& phones,
                       const TOrigin& origin) const;
    bool SendTelegram(const QString& chat, const QString& phone, const QString& text,
                      const TOrigin& origin) const;
    bool SendSms(const QString& number, const QString& text, const TOrigin& origin) const;
    void SendTelegramToExtraChats(const TConf& conf, const TMes& mes, const QString& text,
                                  const TOrigin& origin) const;
    void SendTelegramToSubscribers(const QStringList& phones, const QString& text,
                                   const TOrigin& origin) const;
    void SendSmsToExtraNumbers(const QString& smsRuAdd, const QString& text, const TOrigin& origin) const;
    void SendSmsToPhones(const QStringList& phones, const QString& text, const TOrigin& origin) const;

    const TSettings& FSettings;
    const IPhoneBook& FPhoneBook;
    ITgSender& FTg;
    ISmsSender& FSms;
    const std::chrono::milliseconds FHeldMaxAge;
    const IClock& FClock;
    IJournal* const FJournal;
    mutable std::mutex FHeldLock;
    std::deque<THeld> FHeld; // oldest first
};

// The number without one leading "+".
QString WithoutLeadingPlus(const QString& number);
