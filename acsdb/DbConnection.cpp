/*
 * Wraps one Qt SQL connection under its own name, opened on first use from either a fixed
 * definition or the manager's current one. Database opens the connection. Exec prepares each
 * distinct statement text once, keeps it and finishes the previous statements before running. Drop
 * closes everything and removes the name from Qt's global connection list. All additions to and
 * removals from that list go through one shared lock.
 */
#include "acsdb/DbConnection.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbError.h"
#include "acsdb/FileIdentity.h"
#include "core/SqlConnectionListLock.h"

#include <QSqlError>

#include <atomic>
#include <mutex>

namespace {

// Qt's named-connection list is global; the shared lock serialises changes to it with other
// threads.
QSqlDatabase AddConnection(const QString& driver, const QString& name)
{
    std::lock_guard lock(SqlConnectionListLock());
    return QSqlDatabase::addDatabase(driver, name);
}

void RemoveConnection(const QString& name)
{
    std::lock_guard lock(SqlConnectionListLock());
    QSqlDatabase::removeDatabase(name);
}

// How often a kept connection looks whether its SQLite file is still the one at its path.
constexpr std::chrono::seconds kFileCheckInterval{1};

// The counter is shared by all threads and only grows, so names run KV#1, KV#2 and so on, and no
// two live connections share a name.
QString UniqueConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QString::fromLatin1(TConnectionDef::kName) + u'#' + QString::number(++counter);
}

} // namespace

TDbConnection::TDbConnection(const TConnectionManager& manager)
    : FManager(&manager)
    , FName(UniqueConnectionName())
{
}

TDbConnection::TDbConnection(TConnectionDef def)
    : FDef(std::move(def))
    , FName(UniqueConnectionName())
{
}

TDbConnection::~TDbConnection() { Drop(); }

// A fixed definition wins over the manager's; with neither, the result is empty.
std::optional<TConnectionDef> TDbConnection::CurrentDefinition() const
{
    if (FDef)
        return FDef;
    return FManager ? FManager->Definition() : std::nullopt;
}

// Returns the open connection until Drop; only then does the next call open anew.
QSqlDatabase& TDbConnection::Database()
{
    if (FDb)
        return *FDb;
    const std::optional<TConnectionDef> def = CurrentDefinition();
    if (!def) {
        throw TDbError(QStringLiteral("ConnectionError"),
                       QStringLiteral("The connection definition \"KV\" is not set up"));
    }
    QSqlDatabase db = AddConnection(def->QtDriver, FName);
    if (!db.isValid()) {
        // The handle is emptied before the name is removed, so no copy of it is still in use when
        // Qt drops the entry.
        db = QSqlDatabase();
        RemoveConnection(FName);
        throw TDbError(QStringLiteral("ConnectionError"),
                       QStringLiteral("The database driver %1 is not available").arg(def->QtDriver), true);
    }
    db.setDatabaseName(def->DatabaseName);
    db.setConnectOptions(def->ConnectOptions);
    // Taken before the open: a file replaced while it opens is then seen at the next use.
    const auto identity = FileIdentity::Of(def->SqliteFile);
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        RemoveConnection(FName);
        const TDbError failure = TDbError::From(error, QStringLiteral("Unable to connect"));
        throw TDbError(failure.Kind(), failure.Message(), true, error.nativeErrorCode());
    }
    // State is recorded only after a successful open, so a failed open leaves FDb empty and the
    // next call tries again.
    FDialect = def->Dialect;
    FSqliteFile = def->SqliteFile;
    FFileIdentity = identity;
    FDb = std::move(db);
    ++FOpens;
    return *FDb;
}

TSqlDialect TDbConnection::Dialect()
{
    Database();
    return FDialect;
}

// Looks at most once per interval. For example, after a check at t=0 s a call at 0.5 s returns
// false unseen and a call at 1.0 s looks again. A closed or SQL Server connection is never
// replaced.
bool TDbConnection::FileReplaced(IClock::TTimePoint now)
{
    if (!FDb || FSqliteFile.isEmpty())
        return false;
    if (FFileCheckedAt && now < *FFileCheckedAt + kFileCheckInterval)
        return false;
    FFileCheckedAt = now;
    return FileIdentity::Of(FSqliteFile) != FFileIdentity;
}

// Prepared queries are keyed by the full statement text; Binds go in by position.
QSqlQuery& TDbConnection::Exec(const TSqlText& sql)
{
    QSqlDatabase& db = Database();
    const QString text = sql.Text();
    auto kept = FPrepared.find(text);
    if (kept == FPrepared.end()) {
        auto query = std::make_unique<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(text))
            throw TDbError::From(query->lastError(), QStringLiteral("Unable to prepare the statement"));
        kept = FPrepared.emplace(text, std::move(query)).first;
    }
    QSqlQuery& query = *kept->second;
    // One statement at a time: SQL Server (without multiple active result sets) refuses a statement
    // while an earlier one still has rows unread, as after reading the first row of several.
    FinishQueries();
    for (int i = 0; i < sql.Binds.size(); ++i)
        query.bindValue(i, sql.Binds[i]);
    // Recorded before exec, so even a failed query is finished before the next statement.
    FActive.push_back(&query);
    if (!query.exec())
        throw TDbError::From(query.lastError(), QStringLiteral("Unable to execute the statement"));
    return query;
}

// Not prepared or kept; every result of the batch is walked so a later statement's failure
// surfaces.
QSqlQuery TDbConnection::ExecBatch(const QString& text)
{
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(text))
        throw TDbError::From(query.lastError(), QStringLiteral("Unable to execute the statement"));
    // A statement of a batch that fails after the first shows up only when its result is reached.
    while (query.nextResult()) {
    }
    if (query.lastError().isValid())
        throw TDbError::From(query.lastError(), QStringLiteral("Unable to execute the statement"));
    return query;
}

void TDbConnection::FinishQueries()
{
    for (QSqlQuery* query : FActive)
        query->finish();
    FActive.clear();
}

void TDbConnection::Drop()
{
    // FActive points into FPrepared, so it is cleared first, and the queries go before the
    // database closes.
    FActive.clear();
    FPrepared.clear();
    if (!FDb)
        return;
    FDb->close();
    FDb.reset();
    FFileIdentity.reset();
    FFileCheckedAt.reset();
    RemoveConnection(FName);
}

// Call after reading rows: next() reports a failure only through lastError.
void TDbConnection::CheckFetch(const QSqlQuery& query)
{
    if (query.lastError().isValid())
        throw TDbError::From(query.lastError(), QStringLiteral("Unable to fetch the row"));
}
