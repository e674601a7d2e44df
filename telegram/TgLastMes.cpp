/*
 * Answers the recent-events command. The rows the user is subscribed through are looked up first,
 * and a user with none gets a notice followed by the menu. Otherwise the Telegram template is read
 * once, and for each row the newest events of its employee are sent one message apiece with the
 * archive prefix.
 */
#include "telegram/TgLastMes.h"

#include "acsdb/RecentEvents.h"
#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "messaging/FormatMes.h"
#include "telegram/ITgReplySender.h"
#include "telegram/TgCommands.h"
#include "telegram/TgSubscriptions.h"

namespace {

const QString kNotSubscribed = QStringLiteral("Вы не подписаны на прием сообщений");
const QString kNoEvents = QStringLiteral("События не найдены");
const QString kArchived = QStringLiteral("Архив: ");

} // namespace

TTgLastMes::TTgLastMes(ITgReplySender& replies, const IPhoneBook& phoneBook, const IStatusSink& status,
                       const TSettings& settings, const TConnectionManager& database)
    : FReplies(replies)
    , FPhoneBook(phoneBook)
    , FStatus(status)
    , FSettings(settings)
    , FDatabase(database)
{
}

void TTgLastMes::TgLastMes(qint64 userId)
{
    // A temporary TTgSubscriptions is built only for this lookup, which works because the
    // subscription handlers keep no state of their own.
    const std::vector<TPhoneRow> rows =
        TTgSubscriptions(FReplies, FPhoneBook, FStatus).SubscribedRows(userId);
    if (rows.empty()) {
        FReplies.SendText(userId, kNotSubscribed, TTgKeyboard::Keep);
        FReplies.SendText(userId, TTgCommands::HelpText(), TTgKeyboard::Keep); // the menu
        return;
    }
    const QString templ = FSettings.Get(&TConf::TgMessFrm);
    TRecentEvents recent(FDatabase, FStatus.AsLogState());
    // One answer per subscribed row, in the order of the rows: an employee subscribed through two
    // rows is listed twice.
    for (const TPhoneRow& row : rows) {
        const std::optional<std::vector<TMes>> events = recent.Newest(row.EmployeeId);
        // An empty optional means the query failed. TRecentEvents has already reported it through
        // the log-state hook.
        if (!events)
            return; // reported; the rows after it are skipped
        // The "not found" notice is sent per row, so two rows without events give two notices.
        if (events->empty())
            FReplies.SendText(userId, kNoEvents, TTgKeyboard::Keep);
        for (const TMes& mes : *events)
            FReplies.SendText(userId, kArchived + FormatMes(mes, templ), TTgKeyboard::Keep);
    }
}
