/*
 * Runs the recent-events statement through the connection manager with retries enabled and turns
 * its rows into at most kCount events. An outage (TDbUnavailable) gives nullopt without a further
 * report. Any other exception gives nullopt too, after its text has gone to the report callback.
 */
#include "acsdb/RecentEvents.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/DbValues.h"
#include "acsdb/Statements.h"

#include <exception>
#include <utility>

TRecentEvents::TRecentEvents(const TConnectionManager& manager, TLogState report)
    : FManager(manager)
    , FReport(std::move(report))
{
}

TRecentEvents::~TRecentEvents() = default;

std::optional<std::vector<TMes>> TRecentEvents::Newest(const QString& EmployeeId)
{
    QString failure;
    try {
        TDbCallOptions reading;
        reading.Retry = true;
        return FManager.Call<std::vector<TMes>>(
            [EmployeeId](TDbConnection& db) {
                std::vector<TMes> events;
                QSqlQuery& query = db.Exec(Statements::RecentEvents(db.Dialect(), EmployeeId));
                // kCount caps the list on the client side, even though the statement already
                // limits itself to five rows.
                while (query.next() && events.size() < std::size_t(kCount))
                    events.push_back(LogRowToMes(query));
                TDbConnection::CheckFetch(query);
                return events;
            },
            reading);
    } catch (const TDbUnavailable&) {
        return std::nullopt; // the outage has been reported
    } catch (const std::exception& error) {
        failure = DbFailureText(error);
    }
    // Without a report callback the failure goes unreported, but the result is still nullopt.
    if (FReport)
        FReport(TobjBase, TstProc, failure);
    return std::nullopt;
}
