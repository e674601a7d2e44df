/*
 * Runs the version query and the phone-index catalogue query on one connection and builds the
 * administrator's advice text.
 */
#include "acsdb/DatabaseCheck.h"

#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/Statements.h"

TDatabaseCheck TDatabaseCheck::Run(TDbConnection& db)
{
    TDatabaseCheck check;
    check.Dialect = db.Dialect();
    QSqlQuery& version = db.Exec(Statements::Version());
    if (version.next())
        check.Version = version.value(QStringLiteral("value")).toString();
    // A failed fetch throws here instead of passing as an empty version.
    TDbConnection::CheckFetch(version);
    try {
        QSqlQuery& indexes = db.Exec(Statements::PhoneEmployeeIndexCount(check.Dialect));
        if (indexes.next())
            check.PhoneIndex = indexes.value(0).toInt() > 0;
    } catch (const TDbError& error) {
        if (error.ConnectionLost())
            throw;
    }
    return check;
}

QString PhoneIndexAdvice(TSqlDialect dialect)
{
    return QStringLiteral("В таблице PhoneNumbers нет индекса по столбцу EmployeeId: поиск телефонов "
                          "сотрудника для каждого события просматривает всю таблицу. Администратор базы "
                          "может создать индекс командой: ") +
           Statements::CreatePhoneEmployeeIndex(dialect);
}
