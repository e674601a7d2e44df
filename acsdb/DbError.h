#pragma once

#include <QSqlError>
#include <QString>

#include <stdexcept>

// A failed database step. Kind is the client's name for the class of failure (ConnectionError,
// StatementError, TransactionError, ...); reports read "<Kind> <Message>".
//
// ConnectionLost: the failure says the database itself is out of reach (no login, the link broke,
// a locked or vanished file, no answer in time), not that one statement was wrong. Such a failure
// starts or extends an outage, and the connection it happened on is not used again.
class TDbError : public std::runtime_error {
public:
    TDbError(const QString& kind, const QString& message, bool connectionLost = false,
             const QString& code = QString());
    static TDbError From(const QSqlError& error, const QString& fallback);

    const QString& Kind() const { return FKind; }
    const QString& Message() const { return FMessage; }
    QString Text() const { return FKind + u' ' + FMessage; }
    bool ConnectionLost() const { return FConnectionLost; }
    // Whether the same call may be tried once more on a fresh connection: the link was lost, but
    // not through waiting (a busy file or a time-out has already used the time the call had).
    bool WorthRetrying() const;
    // SQLite found the file locked by another connection (SQLITE_BUSY or SQLITE_LOCKED).
    bool Busy() const;

private:
    QString FKind;
    QString FMessage;
    bool FConnectionLost;
    QString FCode; // the client's native code
};

// The database is in an outage that has already been reported (or is being waited out): the
// operation did not reach it and the caller reports nothing more.
class TDbUnavailable : public TDbError {
public:
    explicit TDbUnavailable(const QString& why);
};

// The answer did not come within the caller's patience; the call goes on without it and counts
// towards the outage when it fails.
class TDbPending : public TDbUnavailable {
public:
    TDbPending();
};

// Whether a client error says that the connection is unusable: SQLSTATE class 08 (connection
// exception) and HYT00/HYT01 (time-outs) of ODBC, and SQLite's busy, locked, I/O, corrupt,
// cannot-open and not-a-database codes.
bool IsConnectionLoss(const QSqlError& error);

// The report text of a failure met by a database operation: "<Kind> <Message>" for a database
// error, "Exception <what>" for anything else.
QString DbFailureText(const std::exception& error);
