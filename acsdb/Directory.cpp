#include "acsdb/Directory.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/DbValues.h"
#include "acsdb/Statements.h"

#include <exception>
#include <utility>

namespace {

QString Line(const QString& name, const QString& value) { return name + u'=' + value; }

// The rows of `sql` as name=value lines made by `line`.
template <typename TLine>
QStringList Lines(TDbConnection& db, const TSqlText& sql, TLine line)
{
    QStringList result;
    QSqlQuery& query = db.Exec(sql);
    while (query.next())
        result << line(query);
    TDbConnection::CheckFetch(query);
    return result;
}

QStringList EmpPhoneLines(TDbConnection& db, const QString& EmployeeId)
{
    return Lines(db, Statements::GetEmpPhones(db.Dialect(), EmployeeId),
                 [](const QSqlQuery& row) { return Line(OwnText(row.value(0)), OwnText(row.value(1))); });
}

QStringList DriverLines(TDbConnection& db, const TSqlText& sql)
{
    return Lines(db, sql,
                 [](const QSqlQuery& row) { return Line(GuidText(row.value(0)), OwnText(row.value(1))); });
}

TDbCallOptions Reading()
{
    TDbCallOptions options;
    options.Retry = true;
    return options;
}

} // namespace

TDirectory::TDirectory(const TConnectionManager& manager, TLogState report)
    : FManager(manager)
    , FReport(std::move(report))
{
}

template <typename R>
std::optional<R> TDirectory::Ask(R failed, std::function<R(TDbConnection&)> work,
                                 const TDbCallOptions& options) const
{
    QString failure;
    try {
        return FManager.Call<R>(std::move(work), options);
    } catch (const TDbUnavailable&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        failure = DbFailureText(error);
    }
    if (FReport)
        FReport(TobjBase, TstProc, failure);
    return failed;
}

template <typename R>
R TDirectory::Read(R failed, std::function<R(TDbConnection&)> work) const
{
    std::optional<R> result = Ask<R>(failed, std::move(work), Reading());
    return result ? std::move(*result) : std::move(failed);
}

QStringList TDirectory::FindPhones(const QString& Phone, const QString& CountryCode, const QString& CityCode,
                                   const QString& Number, const QString& Description) const
{
    if (Phone.isEmpty() && CountryCode.isEmpty() && CityCode.isEmpty() && Number.isEmpty() &&
        Description.isEmpty())
        return {};
    return Read<QStringList>({}, [=](TDbConnection& db) {
        return Lines(
            db, Statements::FindPhones(db.Dialect(), Phone, CountryCode, CityCode, Number, Description),
            [](const QSqlQuery& row) { return Line(GuidText(row.value(1)), GuidText(row.value(0))); });
    });
}

QStringList TDirectory::GetEmpPhones(const QString& EmployeeId) const
{
    if (EmployeeId.isEmpty())
        return {};
    return Read<QStringList>({}, [=](TDbConnection& db) { return EmpPhoneLines(db, EmployeeId); });
}

std::optional<QStringList> TDirectory::TryEmpPhones(const QString& EmployeeId,
                                                    std::chrono::milliseconds patience) const
{
    if (EmployeeId.isEmpty())
        return QStringList();
    TDbCallOptions options = Reading();
    options.Patience = patience;
    std::optional<QStringList> phones = Ask<QStringList>(
        {}, [=](TDbConnection& db) { return EmpPhoneLines(db, EmployeeId); }, options);
    if (phones)
        ReportUnserved();
    return phones;
}

void TDirectory::CountUnserved() const { ++FUnserved; }

void TDirectory::ReportUnserved() const
{
    const int unserved = FUnserved.exchange(0);
    if (unserved > 0 && FReport) {
        FReport(TobjServMes, TstProc,
                QStringLiteral(
                    "Без связи с базой не доставлено подписчикам и на телефоны сотрудников событий: %1")
                    .arg(unserved));
    }
}

bool TDirectory::SetPhoneDescription(const QString& PhoneId, const QString& Description) const
{
    if (Description.isEmpty())
        return false;
    // Writing the same description twice leaves the same row: safe to try again.
    return Read<bool>(false, [=](TDbConnection& db) {
        const QSqlQuery& query = db.Exec(Statements::SetPhoneDescription(PhoneId, Description));
        return query.numRowsAffected() > 0;
    });
}

QByteArray TDirectory::GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const
{
    if (EmployeeId.isEmpty())
        return {};
    return Read<QByteArray>({}, [=](TDbConnection& db) {
        QByteArray photo;
        QSqlQuery& query = db.Exec(Statements::GetEmpPhoto(EmployeeId, PhotoNumber));
        if (query.next())
            photo = query.value(2).toByteArray();
        TDbConnection::CheckFetch(query);
        return photo;
    });
}

int TDirectory::GetEmployee(const QString& EmployeeId, TUserData& UserData) const
{
    if (EmployeeId.isEmpty())
        return -1;
    struct TFound {
        int Rows = 0;
        TUserData First;
    };
    const std::optional<TFound> found = Read<std::optional<TFound>>(std::nullopt, [=](TDbConnection& db) {
        TFound result;
        QSqlQuery& query = db.Exec(Statements::GetEmployee(EmployeeId));
        while (query.next()) {
            if (++result.Rows > 1)
                continue;
            result.First.Sid = GuidText(query.value(0));
            result.First.FIRSTNAME = OwnText(query.value(1));
            result.First.MIDDLENAME = OwnText(query.value(2));
            result.First.LASTNAME = OwnText(query.value(3));
            result.First.EmpComment = OwnText(query.value(4));
        }
        TDbConnection::CheckFetch(query);
        return std::optional<TFound>(result);
    });
    if (!found)
        return -1;
    if (found->Rows >= 1)
        UserData = found->First;
    return found->Rows;
}

QStringList TDirectory::KVGetDrivers() const
{
    // Two calls: the devices of the first statement stay listed when the second fails.
    QStringList result = Read<QStringList>(
        {}, [](TDbConnection& db) { return DriverLines(db, Statements::AccessPointDrivers()); });
    result << Read<QStringList>(
        {}, [](TDbConnection& db) { return DriverLines(db, Statements::FaceRecognitionDrivers()); });
    return result;
}

QStringList TDirectory::KVGetLogMsgSubtypes() const
{
    return Read<QStringList>({}, [](TDbConnection& db) {
        return Lines(db, Statements::PublishedLogMsgSubtypes(),
                     [](const QSqlQuery& row) { return Line(OwnText(row.value(0)), OwnText(row.value(1))); });
    });
}
