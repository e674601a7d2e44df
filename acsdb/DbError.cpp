/*
 * Turns Qt SQL errors into TDbError values and sorts each one into a lost connection or a failed
 * statement, judged by its native code and text rather than its Qt type. From trims the driver
 * text, names the Qt error type and asks IsConnectionLoss, which matches SQLite result codes
 * exactly and ODBC states or phrases as substrings. Busy and WorthRetrying later read the stored
 * native code and message to decide whether one more try is useful. DbFailureText gives the report
 * line for any exception.
 */
#include "acsdb/DbError.h"

#include <QStringList>

namespace {

// NoError, UnknownError and any value the switch does not list all end as "UnknownError".
QString KindName(QSqlError::ErrorType type)
{
    switch (type) {
    case QSqlError::ConnectionError: return QStringLiteral("ConnectionError");
    case QSqlError::StatementError: return QStringLiteral("StatementError");
    case QSqlError::TransactionError: return QStringLiteral("TransactionError");
    case QSqlError::UnknownError:
    case QSqlError::NoError: break;
    }
    return QStringLiteral("UnknownError");
}

// SQLite's primary result codes that leave the file out of reach for this connection: BUSY,
// LOCKED, IOERR, CORRUPT, CANTOPEN, NOTADB.
bool IsSqliteLoss(const QString& code)
{
    // The native code is compared whole, so a code such as "15" or "510" does not count as a loss.
    static const QStringList codes{QStringLiteral("5"),  QStringLiteral("6"),  QStringLiteral("10"),
                                   QStringLiteral("11"), QStringLiteral("14"), QStringLiteral("26")};
    return codes.contains(code);
}

// ODBC drivers put the SQLSTATE into the native code or into the text; FreeTDS also words a
// broken link in its own way.
bool IsOdbcLoss(const QString& code, const QString& text)
{
    static const QStringList states{QStringLiteral("08S01"), QStringLiteral("08001"), QStringLiteral("08003"),
                                    QStringLiteral("08004"), QStringLiteral("08007"), QStringLiteral("HYT00"),
                                    QStringLiteral("HYT01")};
    static const QStringList phrases{
        QStringLiteral("Communication link failure"), QStringLiteral("Read from the server failed"),
        QStringLiteral("Write to the server failed"), QStringLiteral("Timeout expired")};
    // Substring matches, so a code or message that wraps the state in other text still counts: a
    // text reading "... (08S01) ..." returns true.
    for (const QString& state : states) {
        if (code.contains(state) || text.contains(state))
            return true;
    }
    for (const QString& phrase : phrases) {
        if (text.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

TDbError::TDbError(const QString& kind, const QString& message, bool connectionLost, const QString& code)
    : std::runtime_error((kind + u' ' + message).toStdString())
    , FKind(kind)
    , FMessage(message)
    , FConnectionLost(connectionLost)
    , FCode(code)
{
}

// Reads only the stored native code, so an error built without one, such as TDbUnavailable, is
// never busy.
bool TDbError::Busy() const { return FCode == QStringLiteral("5") || FCode == QStringLiteral("6"); }

bool TDbError::WorthRetrying() const
{
    if (!FConnectionLost)
        return false;
    const bool busy = Busy();
    // Example: a lost connection with code "HYT00" is timed out and gives false; code "08S01" with
    // no time-out text gives true; code "5" is busy and gives false.
    const bool timedOut = FCode.contains(QStringLiteral("HYT")) ||
                          FMessage.contains(QStringLiteral("HYT0")) ||
                          FMessage.contains(QStringLiteral("Timeout expired"), Qt::CaseInsensitive);
    return !busy && !timedOut;
}

TDbError TDbError::From(const QSqlError& error, const QString& fallback)
{
    QString message = error.text().trimmed();
    // An empty driver text falls back to the caller's text, so the report is never a bare kind.
    if (message.isEmpty())
        message = fallback;
    return TDbError(KindName(error.type()), message, IsConnectionLoss(error), error.nativeErrorCode());
}

TDbUnavailable::TDbUnavailable(const QString& why)
    : TDbError(QStringLiteral("ConnectionError"), why, true)
{
}

TDbPending::TDbPending()
    : TDbUnavailable(QStringLiteral("The database has not answered yet"))
{
}

bool IsConnectionLoss(const QSqlError& error)
{
    // Not the error's type: Qt's SQLite driver calls every failed step a ConnectionError, a
    // statement aborted by a trigger included.
    const QString code = error.nativeErrorCode();
    return IsSqliteLoss(code) || IsOdbcLoss(code, error.text());
}

QString DbFailureText(const std::exception& error)
{
    // The cast also matches TDbUnavailable and TDbPending, which derive from TDbError.
    if (const auto* dbError = dynamic_cast<const TDbError*>(&error))
        return dbError->Text();
    return QStringLiteral("Exception ") + QString::fromUtf8(error.what());
}
