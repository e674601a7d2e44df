/*
 * Delivers each event over Telegram and SMS. DispatchMes first serves the extra recipients from
 * the settings, then asks the phone book for the employee's phone rows. When the lookup does not
 * answer in time, the event waits in FHeld, a bounded line guarded by FHeldLock. A later dispatch
 * whose lookup answers serves it, unless it expires first and is counted. A TOrigin carries the
 * receipt time, the journal id and the recipients already handed over, so that SendTelegram and
 * SendSms skip those recipients. Test and manual sends use event id 0 and an empty handed-over
 * list.
 */
#include "messaging/Dispatcher.h"

#include "core/IJournal.h"
#include "core/IPhoneBook.h"
#include "core/Settings.h"
#include "core/TextItems.h"
#include "messaging/FormatMes.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "messaging/MessFltrPass.h"
#include "messaging/NameValueLines.h"

#include <utility>

namespace {

struct TPhoneRow {
    QString Description;
    QString Number; // without its leading "+"
};

// "Description=Phone" lines of the employee's phone rows.
TPhoneRow PhoneRowOf(const QString& line)
{
    // A line without a name=value split becomes a description with an empty number.
    const std::optional<TNameValue> pair = SplitNameValue(line);
    if (!pair)
        return {line, QString()};
    return {pair->Name, WithoutLeadingPlus(pair->Value)};
}

} // namespace

QString WithoutLeadingPlus(const QString& number) { return number.startsWith(u'+') ? number.mid(1) : number; }

TDispatcher::TDispatcher(const TSettings& settings, const IPhoneBook& phoneBook, ITgSender& tg,
                         ISmsSender& sms, std::chrono::milliseconds heldMaxAge, const IClock& clock,
                         IJournal* journal)
    : FSettings(settings)
    , FPhoneBook(phoneBook)
    , FTg(tg)
    , FSms(sms)
    , FHeldMaxAge(heldMaxAge)
    , FClock(clock)
    , FJournal(journal)
{
}

// True when an enabled channel also reaches the employee's own phones; a channel limited to extra
// recipients needs no phone rows.
bool TDispatcher::WantsPhones(const TConf& conf)
{
    return (conf.TgEn && !conf.TgOnlyAdd) || (conf.SmsRuEn && !conf.SmsRuOnlyAdd);
}

void TDispatcher::DispatchMes(const TMes& mes)
{
    const TTimePoint received = ReceivedAt(mes);
    const TOrigin origin = OriginOf(mes, received);
    const TConf conf = FSettings.Snapshot();
    // The extra recipients need no database: they are served first, so that a database that is
    // slow or out of reach never holds them up.
    const TTexts texts = Texts(conf, mes);
    // An event with ExtrasServed set skips the extra recipients and goes straight to the phone
    // lookup.
    if (!mes.ExtrasServed) {
        if (conf.TgEn)
            SendTelegramToExtraChats(conf, mes, texts.Tg, origin);
        if (conf.SmsRuEn)
            SendSmsToExtraNumbers(conf.SmsRuAdd, texts.Sms, origin);
        // Before the lookup, which may take long: messages of the extra recipients may be
        // delivered meanwhile, and a restart must not send them again.
        if (WantsPhones(conf))
            JournalExtrasServed(mes);
    }

    // Held events too old to be served are counted before the lookup, which says the count
    // when the database answers.
    ExpireHeld();
    // The phone rows are read for every event, whatever the channels say.
    const std::optional<QStringList> phones = FPhoneBook.TryEmpPhones(mes.EmployeeId, kPhoneLookupPatience);
    // No answer within kPhoneLookupPatience: an event that needs phones waits in FHeld; any other
    // event is finished, because its extras are already served.
    if (!phones) {
        if (WantsPhones(conf))
            Hold(mes, received);
        else
            JournalDone(mes);
        return;
    }
    // The events that came before this one first.
    ServeHeld();
    ServeEmployee(conf, texts, *phones, origin);
    JournalDone(mes);
}

QString TDispatcher::HandedOverName(const QString& channel, const QString& key)
{
    return channel + u':' + key;
}

bool TDispatcher::TOrigin::Served(const char* channel, const QString& key) const
{
    // An empty list means nothing is skipped; otherwise the key is the channel name, ':' and the
    // recipient, the form HandedOverName builds.
    return !HandedOver.isEmpty() && HandedOver.contains(HandedOverName(QString::fromLatin1(channel), key));
}

TDispatcher::TOrigin TDispatcher::OriginOf(const TMes& mes, TTimePoint received) const
{
    // Without a journal the origin carries event id 0.
    return {received, FJournal ? mes.JournalId : 0, mes.HandedOver};
}

void TDispatcher::JournalExtrasServed(const TMes& mes) const
{
    if (FJournal && mes.JournalId != 0)
        FJournal->EventHeld(mes.JournalId);
}

TDispatcher::TTimePoint TDispatcher::ReceivedAt(const TMes& mes) const
{
    const TTimePoint now = FClock.Now();
    if (!mes.Received.isValid())
        return now;
    // Turns the wall-clock receipt time into the steady clock by taking the event's age off Now():
    // an event received 1500 ms ago gives Now() - 1500 ms, and one stamped in the future counts as
    // age 0.
    const qint64 ageMs = std::max<qint64>(mes.Received.msecsTo(FClock.WallNow()), 0);
    return now - std::chrono::milliseconds(ageMs);
}

void TDispatcher::JournalDone(const TMes& mes) const
{
    if (FJournal && mes.JournalId != 0)
        FJournal->EventDone(mes.JournalId);
}

// Each event is closed in the journal and counted once by the phone book.
void TDispatcher::CountUnserved(const std::vector<TMes>& dropped) const
{
    for (const TMes& mes : dropped) {
        JournalDone(mes);
        FPhoneBook.CountUnserved();
    }
}

TDispatcher::TTexts TDispatcher::Texts(const TConf& conf, const TMes& mes)
{
    return {conf.TgEn ? FormatMes(mes, conf.TgMessFrm) : QString(),
            conf.SmsRuEn ? FormatMes(mes, conf.SmsRuMessFrm) : QString()};
}

void TDispatcher::ServeEmployee(const TConf& conf, const TTexts& texts, const QStringList& phones,
                                const TOrigin& origin) const
{
    if (conf.TgEn && !conf.TgOnlyAdd)
        SendTelegramToSubscribers(phones, texts.Tg, origin);
    if (conf.SmsRuEn && !conf.SmsRuOnlyAdd)
        SendSmsToPhones(phones, texts.Sms, origin);
}

void TDispatcher::Hold(const TMes& mes, TTimePoint received)
{
    std::vector<TMes> dropped;
    {
        std::lock_guard lock(FHeldLock);
        // At kHeldLimit the oldest event makes room, so the line never grows past the limit; the
        // dropped event is counted after the lock is released.
        if (FHeld.size() >= kHeldLimit) {
            dropped.push_back(std::move(FHeld.front().Mes));
            FHeld.pop_front();
        }
        FHeld.push_back({mes, received});
    }
    CountUnserved(dropped);
}

void TDispatcher::ExpireHeld()
{
    const TTimePoint now = FClock.Now();
    std::vector<TMes> expired;
    {
        std::lock_guard lock(FHeldLock);
        // Takes events from the head only and stops at the first one younger than FHeldMaxAge:
        // with 60 s, a head received 61 s ago goes, but one received 59 s ago stops the loop.
        while (!FHeld.empty() && now - FHeld.front().Received >= FHeldMaxAge) {
            expired.push_back(std::move(FHeld.front().Mes));
            FHeld.pop_front();
        }
    }
    CountUnserved(expired);
}

// The oldest held event that is still young enough; the ones too old are counted.
std::optional<TDispatcher::THeld> TDispatcher::TakeHeld()
{
    ExpireHeld();
    std::lock_guard lock(FHeldLock);
    if (FHeld.empty())
        return std::nullopt;
    THeld next = std::move(FHeld.front());
    FHeld.pop_front();
    return next;
}

void TDispatcher::ServeHeld()
{
    while (std::optional<THeld> held = TakeHeld()) {
        const std::optional<QStringList> phones =
            FPhoneBook.TryEmpPhones(held->Mes.EmployeeId, kPhoneLookupPatience);
        if (!phones) {
            // Still out of reach: it goes back to the head of the line.
            std::lock_guard lock(FHeldLock);
            FHeld.push_front(std::move(*held));
            return;
        }
        // Settings and texts are read again for each held event, so a change made while it waited
        // applies to it.
        const TConf conf = FSettings.Snapshot();
        ServeEmployee(conf, Texts(conf, held->Mes), *phones, OriginOf(held->Mes, held->Received));
        JournalDone(held->Mes);
    }
}

void TDispatcher::DropHeld()
{
    std::vector<TMes> dropped;
    {
        std::lock_guard lock(FHeldLock);
        for (THeld& held : FHeld)
            dropped.push_back(std::move(held.Mes));
        FHeld.clear();
    }
    CountUnserved(dropped);
}

std::size_t TDispatcher::LeaveHeld()
{
    std::lock_guard lock(FHeldLock);
    // Unlike DropHeld, the events it removes are neither closed in the journal nor counted; only
    // their number comes back.
    return std::exchange(FHeld, {}).size();
}

std::size_t TDispatcher::Held() const
{
    std::lock_guard lock(FHeldLock);
    return FHeld.size();
}

bool TDispatcher::TgSendMes(const QString& chat, const QString& phone, const TMes& mes) const
{
    // Outside the event flow: no journal id and no handed-over list, so no recipient is skipped.
    return SendTelegram(chat, phone, FormatMes(mes, FSettings.Get(&TConf::TgMessFrm)),
                        TOrigin{FClock.Now(), 0, {}});
}

bool TDispatcher::SendTelegram(const QString& chat, const QString& phone, const QString& text,
                               const TOrigin& origin) const
{
    const std::optional<qint64> chatId = ParseChatId(chat);
    // A chat text that does not parse, or that parses to 0, is not sent and counts as a failure.
    if (!chatId || *chatId == 0)
        return false;
    // A recipient the journal already records for this event counts as a success without a second
    // send.
    if (origin.Served(IJournal::kChannelTelegram, QString::number(*chatId)))
        return true;
    return FTg.TgSendMes(*chatId, phone, text, origin.Received, origin.Event);
}

bool TDispatcher::SendSms(const QString& number, const QString& text, const TOrigin& origin) const
{
    if (origin.Served(IJournal::kChannelSms, number))
        return true;
    return FSms.SmsRuSend(number, text, origin.Received, origin.Event);
}

void TDispatcher::SendTelegramToExtraChats(const TConf& conf, const TMes& mes, const QString& text,
                                           const TOrigin& origin) const
{
    for (const QString& line : SplitSettingLines(conf.TgAdd)) {
        const TExtraChat extra = ExtraChatOf(line);
        // A chat without a filter gets every event; a chat with a filter gets only the events that
        // MessFltrPass lets through under conf.MessFltr.
        if (extra.Filter.isEmpty() || MessFltrPass(conf.MessFltr, extra.Filter, mes))
            SendTelegram(extra.Chat, QString(), text, origin);
    }
}

// "chat", "chat=" or "chat=filter"; a line with an empty filter is taken whole, as it always was.
TDispatcher::TExtraChat TDispatcher::ExtraChatOf(const QString& line)
{
    const std::optional<TNameValue> pair = SplitNameValue(line);
    const QString filter = pair ? TrimControls(pair->Value) : QString();
    if (!filter.isEmpty())
        return {TrimControls(pair->Name), filter};
    // "123=" gives chat "123" with no filter, "123=night" gives chat "123" with filter "night",
    // and "123" is kept whole.
    QString chat = TrimControls(line);
    if (chat.endsWith(u'='))
        chat.chop(1);
    return {chat, QString()};
}

std::size_t TDispatcher::TgSendTest(const QString& text) const
{
    const TOrigin origin{FClock.Now(), 0, {}};
    std::size_t recipients = 0;
    for (const QString& line : SplitSettingLines(FSettings.Get(&TConf::TgAdd))) {
        // Filters do not apply here: every configured chat gets the text, and only sends that
        // return true are counted.
        if (SendTelegram(ExtraChatOf(line).Chat, QString(), text, origin))
            ++recipients;
    }
    return recipients;
}

std::size_t TDispatcher::SmsSendTest(const QString& text) const
{
    const TTimePoint received = FClock.Now();
    std::size_t recipients = 0;
    for (const QString& line : SplitSettingLines(FSettings.Get(&TConf::SmsRuAdd))) {
        // Calls the SMS sender directly, without an origin, so the handed-over check does not
        // apply.
        if (FSms.SmsRuSend(WithoutLeadingPlus(TrimControls(line)), text, received))
            ++recipients;
    }
    return recipients;
}

void TDispatcher::SendTelegramToSubscribers(const QStringList& phones, const QString& text,
                                            const TOrigin& origin) const
{
    for (const QString& line : phones) {
        const TPhoneRow row = PhoneRowOf(line);
        // The chat id is the text after the marker's length: "TgBot123" gives "123", sent with the
        // row's number as the phone.
        if (row.Description.contains(kSubscriptionMarker))
            SendTelegram(row.Description.mid(kSubscriptionMarker.size()), row.Number, text, origin);
    }
}

void TDispatcher::SendSmsToExtraNumbers(const QString& smsRuAdd, const QString& text,
                                        const TOrigin& origin) const
{
    for (const QString& line : SplitSettingLines(smsRuAdd))
        SendSms(WithoutLeadingPlus(TrimControls(line)), text, origin);
}

void TDispatcher::SendSmsToPhones(const QStringList& phones, const QString& text, const TOrigin& origin) const
{
    for (const QString& line : phones) {
        // The operator may switch SMS off while a long delivery runs.
        if (!FSettings.Get(&TConf::SmsRuEn))
            return;
        SendSms(PhoneRowOf(line).Number, text, origin);
    }
}
