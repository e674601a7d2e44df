#include "messaging/Dispatcher.h"

#include "core/IPhoneBook.h"
#include "core/Settings.h"
#include "core/TextItems.h"
#include "messaging/FormatMes.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "messaging/MessFltrPass.h"
#include "messaging/NameValueLines.h"

#include <limits>

namespace {

// A subscribed phone row's Description holds this marker followed by the subscriber's chat id.
const QString kSubscriptionMarker = QStringLiteral("TgBot");

struct TPhoneRow {
    QString Description;
    QString Number; // without its leading "+"
};

// "Description=Phone" lines of the employee's phone rows.
TPhoneRow PhoneRowOf(const QString& line)
{
    const std::optional<TNameValue> pair = SplitNameValue(line);
    if (!pair)
        return {line, QString()};
    return {pair->Name, WithoutLeadingPlus(pair->Value)};
}

int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

std::optional<qint64> ParseChatId(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    }
    if (i >= n)
        return std::nullopt;
    // Accumulated as a magnitude so that the most negative id still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0 || magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative)
        return qint64(~magnitude + 1); // two's complement: also right for the most negative id
    return qint64(magnitude);
}

QString WithoutLeadingPlus(const QString& number) { return number.startsWith(u'+') ? number.mid(1) : number; }

TDispatcher::TDispatcher(const TSettings& settings, const IPhoneBook& phoneBook, ITgSender& tg,
                         ISmsSender& sms)
    : FSettings(settings)
    , FPhoneBook(phoneBook)
    , FTg(tg)
    , FSms(sms)
{
}

void TDispatcher::DispatchMes(const TMes& mes) const
{
    const TConf conf = FSettings.Snapshot();
    // The extra recipients need no database: they are served first, so that a database that is
    // slow or out of reach never holds them up.
    const QString tgText = conf.TgEn ? FormatMes(mes, conf.TgMessFrm) : QString();
    const QString smsText = conf.SmsRuEn ? FormatMes(mes, conf.SmsRuMessFrm) : QString();
    if (conf.TgEn)
        SendTelegramToExtraChats(conf, mes, tgText);
    if (conf.SmsRuEn)
        SendSmsToExtraNumbers(conf.SmsRuAdd, smsText);

    // The phone rows are read for every event, whatever the channels say.
    const std::optional<QStringList> phones = FPhoneBook.TryEmpPhones(mes.EmployeeId, kPhoneLookupPatience);
    const bool tgSubscribers = conf.TgEn && !conf.TgOnlyAdd;
    const bool smsPhones = conf.SmsRuEn && !conf.SmsRuOnlyAdd;
    if (!phones) {
        if (tgSubscribers || smsPhones)
            FPhoneBook.CountUnserved();
        return;
    }
    if (tgSubscribers)
        SendTelegramToSubscribers(*phones, tgText);
    if (smsPhones)
        SendSmsToPhones(*phones, smsText);
}

bool TDispatcher::TgSendMes(const QString& chat, const QString& phone, const TMes& mes) const
{
    return SendTelegram(chat, phone, FormatMes(mes, FSettings.Get(&TConf::TgMessFrm)));
}

bool TDispatcher::SendTelegram(const QString& chat, const QString& phone, const QString& text) const
{
    const std::optional<qint64> chatId = ParseChatId(chat);
    if (!chatId || *chatId == 0)
        return false;
    return FTg.TgSendMes(*chatId, phone, text);
}

void TDispatcher::SendTelegramToExtraChats(const TConf& conf, const TMes& mes, const QString& text) const
{
    for (const QString& line : SplitSettingLines(conf.TgAdd)) {
        const std::optional<TNameValue> pair = SplitNameValue(line);
        const QString filter = pair ? TrimControls(pair->Value) : QString();
        if (filter.isEmpty()) {
            QString chat = TrimControls(line);
            if (chat.endsWith(u'='))
                chat.chop(1);
            SendTelegram(chat, QString(), text);
        } else if (MessFltrPass(conf.MessFltr, filter, mes)) {
            SendTelegram(TrimControls(pair->Name), QString(), text);
        }
    }
}

void TDispatcher::SendTelegramToSubscribers(const QStringList& phones, const QString& text) const
{
    for (const QString& line : phones) {
        const TPhoneRow row = PhoneRowOf(line);
        if (row.Description.contains(kSubscriptionMarker))
            SendTelegram(row.Description.mid(kSubscriptionMarker.size()), row.Number, text);
    }
}

void TDispatcher::SendSmsToExtraNumbers(const QString& smsRuAdd, const QString& text) const
{
    for (const QString& line : SplitSettingLines(smsRuAdd))
        FSms.SmsRuSend(WithoutLeadingPlus(TrimControls(line)), text);
}

void TDispatcher::SendSmsToPhones(const QStringList& phones, const QString& text) const
{
    for (const QString& line : phones) {
        // The operator may switch SMS off while a long delivery runs.
        if (!FSettings.Get(&TConf::SmsRuEn))
            return;
        FSms.SmsRuSend(PhoneRowOf(line).Number, text);
    }
}
