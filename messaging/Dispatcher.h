#pragma once

#include "core/BotTypes.h"

#include <QString>

#include <chrono>
#include <optional>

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
// Threads: keeps nothing between events, so it may run on several threads at once; it reads the
// settings while the window may change them.
class TDispatcher {
public:
    // How long an event waits for its employee's phone rows. A database that takes longer counts
    // as out of reach for this event: its extra recipients have been served already, and its
    // subscribers and phones are counted as not served.
    static constexpr std::chrono::milliseconds kPhoneLookupPatience{500};

    // Every part must outlive the dispatcher.
    TDispatcher(const TSettings& settings, const IPhoneBook& phoneBook, ITgSender& tg, ISmsSender& sms);

    void DispatchMes(const TMes& mes) const;

    // One Telegram message to the chat written as text; the phone only goes into the report.
    // False when the chat is not a valid non-zero id (silently) or the send failed (reported).
    bool TgSendMes(const QString& chat, const QString& phone, const TMes& mes) const;

private:
    bool SendTelegram(const QString& chat, const QString& phone, const QString& text) const;
    void SendTelegramToExtraChats(const TConf& conf, const TMes& mes, const QString& text) const;
    void SendTelegramToSubscribers(const QStringList& phones, const QString& text) const;
    void SendSmsToExtraNumbers(const QString& smsRuAdd, const QString& text) const;
    void SendSmsToPhones(const QStringList& phones, const QString& text) const;

    const TSettings& FSettings;
    const IPhoneBook& FPhoneBook;
    ITgSender& FTg;
    ISmsSender& FSms;
};

// A chat id as the settings and subscription markers write it: blanks in front, one sign, then
// decimal digits or a hexadecimal number after "$", "x" or "0x", and nothing else; nullopt when
// the text is not such a number or does not fit 64 bits.
std::optional<qint64> ParseChatId(const QString& text);

// The number without one leading "+".
QString WithoutLeadingPlus(const QString& number);
