/*
 * Runs the subscription dialogue. It asks a user to share a contact, looks up the phone rows of
 * the shared number in the phone book, writes the user's marker into each matching row, and then
 * replies with a count and each employee's photo or name. Cancelling overwrites every marked row
 * with the cancelled marker. No state is kept between calls: everything goes through the phone
 * book, the reply sender and the status sink. Markers are always written before any confirmation
 * is sent.
 */
#include "telegram/TgSubscriptions.h"

#include "core/IPhoneBook.h"
#include "core/IStatusSink.h"
#include "messaging/ChatId.h"
#include "telegram/ITgReplySender.h"

#include <exception>

namespace {

const QString kPrompt = QStringLiteral(
    "Для подписки на прием сообщений необходимо зарегистрироваться. Нажмите отправить контакт");
const QString kForeignContact = QStringLiteral("Отправка контакта из адресной книги запрещена");
const QString kUnknownNumber = QStringLiteral("В базе данных СКУД отсутствуют сведения о номере: ");
const QString kNewSubscriber = QStringLiteral("Новый подписчик:  (");
const QString kNoSubscriptions = QStringLiteral("Активных подписок не найдено");
const QString kCancelled = QStringLiteral("Подписка удалена: ");
// A marker that could not be written: the user must not believe the change was made.
const QString kSubscribeFailed = QStringLiteral("Не удалось сохранить подписку. Попробуйте позже");
const QString kCancelFailed = QStringLiteral("Не удалось удалить подписку. Попробуйте позже");

// For example, 3 rows gives the sentence with "3" between its two halves.
QString SubscribedText(std::size_t rows)
{
    return QStringLiteral("Вы подписаны на прием сообщений ") + QString::number(rows) +
           QStringLiteral(" пользователя(-ей):");
}

// "{EmpId}={PhoneId}" lines of the directory as rows.
std::vector<TPhoneRow> PhoneRows(const QStringList& lines)
{
    std::vector<TPhoneRow> rows;
    for (const QString& line : lines) {
        // Only the first "=" splits a line, so "E1=P=2" gives PhoneId "P=2".
        const qsizetype separator = line.indexOf(u'=');
        // A line without "=", or one starting with it such as "=77272223344", has no employee id
        // and is dropped.
        if (separator > 0)
            rows.push_back({line.left(separator), line.mid(separator + 1)});
    }
    return rows;
}

QString EmployeeName(const TUserData& employee)
{
    // An empty middle name leaves a trailing space.
    return employee.LASTNAME + u' ' + employee.FIRSTNAME + u' ' + employee.MIDDLENAME;
}

} // namespace

QString TTgSubscriptions::Marker(qint64 userId) { return SubscriptionMarker(userId); }

QString TTgSubscriptions::CancelledMarker(qint64 userId)
{
    // This marker differs from Marker, so a cancelled row drops out of SubscribedRows.
    return QStringLiteral("Tg удален") + QString::number(userId);
}

QString TTgSubscriptions::SubscriberLabel(const TTgUser& user)
{
    QStringList parts;
    // For first name "Ann", no last name and username "ann1", the label is "Ann @ann1"; it is
    // empty when the user gives nothing.
    for (const QString& name : {user.FirstName, user.LastName}) {
        if (!name.isEmpty())
            parts << name;
    }
    if (!user.Username.isEmpty())
        parts << u'@' + user.Username;
    return parts.join(u' ');
}

TTgSubscriptions::TTgSubscriptions(ITgReplySender& replies, const IPhoneBook& phoneBook,
                                   const IStatusSink& status)
    : FReplies(replies)
    , FPhoneBook(phoneBook)
    , FStatus(status)
{
}

void TTgSubscriptions::Report(TStatus status, const QString& text) const
{
    FStatus.DoLogState(TobjTg, status, text);
}

void TTgSubscriptions::TgRegUser(qint64 userId)
{
    FReplies.SendText(userId, kPrompt, TTgKeyboard::RequestContact);
}

std::vector<TPhoneRow> TTgSubscriptions::SubscribedRows(qint64 userId) const
{
    // Searches by the marker alone, which is the fifth lookup argument; the other criteria stay
    // empty.
    return PhoneRows(FPhoneBook.FindPhones(QString(), QString(), QString(), QString(), Marker(userId)));
}

std::vector<TPhoneRow> TTgSubscriptions::RowsOfNumber(const QString& delivered) const
{
    // "+77055550001" is first looked up as "77055550001"; "+77055550001" is tried only when that
    // finds nothing.
    const QString number = delivered.startsWith(u'+') ? delivered.mid(1) : delivered;
    QStringList lines = FPhoneBook.FindPhones(number, QString(), QString(), QString(), QString());
    if (lines.isEmpty())
        lines = FPhoneBook.FindPhones(u'+' + number, QString(), QString(), QString(), QString());
    return PhoneRows(lines);
}

void TTgSubscriptions::TgOnContact(const TTgMessage& message)
{
    const qint64 senderId = message.From.Id;
    // An id of 0 means the message has no sender.
    if (senderId == 0 || !message.Contact)
        return; // nobody to answer
    const TTgContact& contact = *message.Contact;
    // Only the user's own contact proves the number; one from the address book proves nothing.
    if (contact.UserId != senderId) {
        FReplies.SendText(senderId, kForeignContact, TTgKeyboard::Keep);
        return;
    }

    const std::vector<TPhoneRow> rows = RowsOfNumber(contact.PhoneNumber);
    if (rows.empty()) {
        FReplies.SendText(senderId, kUnknownNumber + contact.PhoneNumber, TTgKeyboard::Remove);
        return;
    }
    // The markers are written first and confirmed after: the user is never told of a subscription
    // that the database does not hold.
    const QString marker = Marker(senderId);
    // The log line is built once and reported again for each row whose marker is written.
    const QString subscriber = kNewSubscriber + SubscriberLabel(message.From) + QStringLiteral(" : ") +
                               QString::number(senderId) + QStringLiteral(") : ") + contact.LastName + u' ' +
                               contact.FirstName + u' ' + contact.PhoneNumber;
    struct TSubscribed {
        QString EmployeeId;
        QString Name;
    };
    std::vector<TSubscribed> subscribed;
    std::size_t failed = 0;
    for (const TPhoneRow& row : rows) {
        TUserData employee;
        const int found = FPhoneBook.GetEmployee(row.EmployeeId, employee);
        // Only exactly one record counts. A negative result is a failed read and is counted as
        // failed; 0 or several records are skipped without being counted.
        if (found != 1) {
            failed += found < 0 ? 1 : 0; // a failed read; none or several records are skipped
            continue;
        }
        if (!FPhoneBook.SetPhoneDescription(row.PhoneId, marker)) {
            ++failed;
            continue;
        }
        Report(TstRecMes, subscriber);
        subscribed.push_back({row.EmployeeId, EmployeeName(employee)});
    }
    // The failure message goes out alone only when nothing was written. When every row was merely
    // skipped, the count reply below still goes out, with rows.size().
    if (subscribed.empty() && failed > 0) {
        FReplies.SendText(senderId, kSubscribeFailed, TTgKeyboard::Keep);
        return;
    }
    // Rows without a readable employee count as the spoken number always did; failed ones do not.
    FReplies.SendText(senderId, SubscribedText(rows.size() - failed), TTgKeyboard::Remove);
    // Photos and names go to the message's chat, not to the sender id.
    for (const TSubscribed& one : subscribed)
        SendEmployee(message.ChatId, one.EmployeeId, one.Name);
    // A partial failure is reported after the successful ones are listed.
    if (failed > 0)
        FReplies.SendText(senderId, kSubscribeFailed, TTgKeyboard::Keep);
}

void TTgSubscriptions::SendEmployee(qint64 chatId, const QString& employeeId, const QString& name)
{
    try {
        const QByteArray photo = FPhoneBook.GetEmpPhoto(employeeId, 1);
        if (!photo.isEmpty()) {
            const TTgReply reply = FReplies.SendPhoto(chatId, name, photo);
            // Only a Telegram refusal falls back to the name as text; when no response arrived at
            // all, nothing more is sent.
            if (!reply.Responded || reply.Ok)
                return;
            // A photo Telegram cannot take (a damaged image, say): the name still reaches the user.
            Report(TstProc, QStringLiteral("sendPhoto ") + reply.Description);
        }
        FReplies.SendText(chatId, name, TTgKeyboard::Keep);
    } catch (const std::exception& error) {
        Report(TstProc, QStringLiteral("Exception ") + QString::fromUtf8(error.what()));
    }
}

void TTgSubscriptions::TgUnregUser(qint64 userId)
{
    const std::vector<TPhoneRow> rows = SubscribedRows(userId);
    if (rows.empty()) {
        FReplies.SendText(userId, kNoSubscriptions, TTgKeyboard::Remove);
        return;
    }
    const QString cancelled = CancelledMarker(userId);
    TUserData employee; // the last one read names the cancellation
    bool failed = false;
    for (const TPhoneRow& row : rows) {
        // The && skips the write when the employee is not found exactly once, and that row counts
        // as failed; the loop still goes on through every remaining row.
        const bool done = FPhoneBook.GetEmployee(row.EmployeeId, employee) == 1 &&
                          FPhoneBook.SetPhoneDescription(row.PhoneId, cancelled);
        failed = failed || !done;
    }
    // A row still subscribed keeps delivering events: the user must not be told otherwise.
    FReplies.SendText(userId,
                      failed ? kCancelFailed : kCancelled + employee.LASTNAME + u' ' + employee.FIRSTNAME,
                      TTgKeyboard::Remove);
}
