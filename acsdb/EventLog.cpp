#include "acsdb/EventLog.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/DbValues.h"
#include "acsdb/Statements.h"

#include <QSqlQuery>

#include <exception>

namespace {

std::int64_t ReadNewestId(TDbConnection& db)
{
    QSqlQuery& query = db.Exec(Statements::LogStartId());
    std::int64_t id = 0;
    if (query.next())
        id = query.value(0).toLongLong(); // an empty table gives NULL, read as 0
    TDbConnection::CheckFetch(query);
    return id;
}

std::vector<TEventLogRow> ReadRowsAfter(TDbConnection& db, std::int64_t lastId)
{
    std::vector<TEventLogRow> rows;
    QSqlQuery& query = db.Exec(Statements::LogRowsAfter(lastId));
    while (query.next())
        rows.push_back({query.value(0).toLongLong(), LogRowToMes(query)});
    TDbConnection::CheckFetch(query);
    return rows;
}

TDbCallOptions Reading(const TEventLog::TCancelled& cancelled)
{
    TDbCallOptions options;
    options.Retry = true;
    options.Cancelled = cancelled;
    return options;
}

TEventLogFailure FailureOf(const std::exception& error)
{
    if (dynamic_cast<const TDbUnavailable*>(&error) != nullptr)
        return {true, QString()};
    return {false, DbFailureText(error)};
}

} // namespace

TEventLog::TEventLog(const TConnectionManager& manager)
    : FManager(manager)
{
}

TEventLogStart TEventLog::NewestId(const TCancelled& cancelled) const
{
    try {
        return {FManager.Call<std::int64_t>(ReadNewestId, Reading(cancelled)), std::nullopt};
    } catch (const std::exception& error) {
        return {0, FailureOf(error)};
    }
}

TEventLogRows TEventLog::RowsAfter(std::int64_t lastId, const TCancelled& cancelled) const
{
    try {
        return {FManager.Call<std::vector<TEventLogRow>>(
                    [lastId](TDbConnection& db) { return ReadRowsAfter(db, lastId); }, Reading(cancelled)),
                std::nullopt};
    } catch (const std::exception& error) {
        return {{}, FailureOf(error)};
    }
}
