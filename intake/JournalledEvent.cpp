/*
 * Converts events to and from the text forms the journal keeps. LoggedEventText writes every text
 * field, the four numeric fields, the time and the key flag as one compact JSON object. The reader
 * takes the same names from the same two tables, so a field added to a table is both written and
 * read back. EventFromJournal picks the JSON reader or the datagram parser by the entry's FromLog
 * flag, then stamps the event with the entry's id, arrival time and held flag.
 */
#include "intake/JournalledEvent.h"

#include "intake/DatagramParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <array>

namespace {

struct TTextField {
    const char* Name;
    QString TMes::*Member;
};

// EmployeeFullName has no member pointer. Writing reads it through EmployeeFullName(), and reading
// sets it beforehand through SetEmployeeFullName, so the reading loop skips its null Member.
const std::array<TTextField, 14> kTextFields{{
    {"LogMessageId", &TMes::LogMessageId},
    {"DriverId", &TMes::DriverId},
    {"MessageType", &TMes::MessageType},
    {"MessageSubType", &TMes::MessageSubType},
    {"EmployeeId", &TMes::EmployeeId},
    {"Message", &TMes::Message},
    {"Details", &TMes::Details},
    {"OperatorId", &TMes::OperatorId},
    {"Data", &TMes::Data},
    {"DriverName", &TMes::DriverName},
    {"FIRSTNAME", &TMes::FIRSTNAME},
    {"LASTNAME", &TMes::LASTNAME},
    {"SecondName", &TMes::SecondName},
    {"EmployeeFullName", nullptr}, // through its setter
}};

struct TNumberField {
    const char* Name;
    std::int32_t TMes::*Member;
};

const std::array<TNumberField, 4> kNumberFields{{
    {"AlcoholResult", &TMes::AlcoholResult},
    {"AlcoholCheckState", &TMes::AlcoholCheckState},
    {"TemperatureResult", &TMes::TemperatureResult},
    {"TemperatureCheckState", &TMes::TemperatureCheckState},
}};

std::optional<TMes> LoggedEventFromText(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse to a JSON object, such as an array or broken text, gives nullopt,
    // and EventFromJournal passes that on.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    TMes mes;
    // The full name first: its setter splits it, and the parts as they were read come after.
    mes.SetEmployeeFullName(object.value(QLatin1String("EmployeeFullName")).toString());
    for (const TTextField& field : kTextFields)
        if (field.Member)
            mes.*field.Member = object.value(QLatin1String(field.Name)).toString();
    for (const TNumberField& field : kNumberFields)
        mes.*field.Member = object.value(QLatin1String(field.Name)).toInt();
    mes.DateTime =
        QDateTime::fromString(object.value(QLatin1String("DateTime")).toString(), Qt::ISODateWithMs);
    mes.IsKeyEvent = object.value(QLatin1String("IsKeyEvent")).toBool();
    // Marked as read from the database log, as RowToMes marks the events the poller reads.
    mes.MessFromBase = true;
    return mes;
}

} // namespace

QString LoggedEventText(const TMes& mes)
{
    QJsonObject object;
    for (const TTextField& field : kTextFields)
        object.insert(QLatin1String(field.Name), field.Member ? mes.*field.Member : mes.EmployeeFullName());
    for (const TNumberField& field : kNumberFields)
        object.insert(QLatin1String(field.Name), mes.*field.Member);
    object.insert(QLatin1String("DateTime"), mes.DateTime.toString(Qt::ISODateWithMs));
    object.insert(QLatin1String("IsKeyEvent"), mes.IsKeyEvent);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<TMes> EventFromJournal(const IJournal::TEvent& event)
{
    // Events from the poller were written by LoggedEventText. Datagrams are kept raw and parsed
    // again here with the system locale.
    std::optional<TMes> mes = event.FromLog ? LoggedEventFromText(event.Datagram)
                                            : ParseDatagram(event.Datagram, QLocale::system());
    if (!mes)
        return std::nullopt;
    mes->JournalId = event.Id;
    mes->Received = event.Received;
    mes->ExtrasServed = event.Held;
    return mes;
}
