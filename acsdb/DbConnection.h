#pragma once

#include "acsdb/ConnectionDef.h"
#include "acsdb/SqlText.h"
#include "core/Clock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class TConnectionManager;

// One connection from the definition "KV", used on one thread: a connection of its own under a
// unique name, opened on first use, with its prepared statements kept for the next call; closed
// and removed by Drop or when the object ends. Use it on the thread that created it only.
//
//     TDbConnection db(def);
//     QSqlQuery& query = db.Exec(sql);  // throws TDbError
//     while (query.next()) ...
//     TDbConnection::CheckFetch(query); // a failure while reading rows
//     db.FinishQueries();               // the statements release what they hold
class TDbConnection {
public:
    // Opens from the definition the manager holds at first use (tests and tools).
    explicit TDbConnection(const TConnectionManager& manager);
    // Opens from `def` at first use.
    explicit TDbConnection(TConnectionDef def);
    ~TDbConnection();

    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // The open connection; connects when there is none. Throws TDbError.
    QSqlDatabase& Database();
    bool IsOpen() const { return FDb.has_value(); }
    // The dialect of the open connection (connects first). Throws TDbError.
    TSqlDialect Dialect();
    // Executes the statement with its values bound in order, on a statement prepared the first
    // time its text is seen and kept from then on; the returned query is that statement. Its rows
    // are readable until the next Exec (which finishes every earlier statement) or Drop. Throws
    // TDbError.
    QSqlQuery& Exec(const TSqlText& sql);
    // Executes a text with no values, such as a batch of several statements. Throws TDbError.
    QSqlQuery ExecBatch(const QString& text);
    // Lets every statement executed since the last call release its rows and locks (an SQLite
    // reader would otherwise hold the file against writers); they stay prepared.
    void FinishQueries();
    // Closes the connection so that the next use connects afresh, as after an outage.
    void Drop();
    // True when the SQLite file the connection has open is no longer the one at its path (it was
    // replaced or removed): the connection would read a file nobody writes any more. The file is
    // looked at once after the connection opened and then at most once a second of `now` (a
    // replaced file is seen up to a second late), and at once again after CheckFileSoon.
    bool FileReplaced(IClock::TTimePoint now);
    // A statement failed: the next FileReplaced looks at the file whatever the time.
    void CheckFileSoon() { FFileCheckedAt.reset(); }

    // Throws TDbError when reading the rows of `query` failed.
    static void CheckFetch(const QSqlQuery& query);

    const QString& Name() const { return FName; }
    // Number of times this object opened a connection.
    int Opens() const { return FOpens; }

private:
    std::optional<TConnectionDef> CurrentDefinition() const;

    const TConnectionManager* const FManager = nullptr;
    const std::optional<TConnectionDef> FDef;
    const QString FName;
    std::optional<QSqlDatabase> FDb;
    TSqlDialect FDialect = TSqlDialect::SqlServer;
    QString FSqliteFile;
    std::optional<std::pair<quint64, quint64>> FFileIdentity; // device and inode at open
    std::optional<IClock::TTimePoint> FFileCheckedAt;
    std::map<QString, std::unique_ptr<QSqlQuery>> FPrepared;
    std::vector<QSqlQuery*> FActive; // executed since the last FinishQueries
    int FOpens = 0;
};
