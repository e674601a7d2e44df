#include "acsdb/ConnectionDef.h"

#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>

namespace {

// Braces only where a plain value would be misread: ODBC parsers end a plain value at ";", and
// some (FreeTDS before 1.4) do not undo the doubling of "}" inside braces.
bool NeedsBraces(const QString& value)
{
    if (value.isEmpty())
        return false;
    return value.contains(u';') || value.front() == u'{' || value.front().isSpace() || value.back().isSpace();
}

} // namespace

QString OdbcAttribute(const QString& key, const QString& value)
{
    if (!NeedsBraces(value))
        return key + u'=' + value;
    QString quoted = value;
    quoted.replace(u'}', QStringLiteral("}}"));
    return key + QStringLiteral("={") + quoted + u'}';
}

TConnectionDef TConnectionDef::FromServerConfig(const TServerConfig& config, const QString& odbcDriver)
{
    if (!config.SqliteDatabase.isEmpty())
        return Sqlite(config.SqliteDatabase);
    return SqlServer(config.SqlServerInstance, config.SqlServerLogin, config.SqlServerPassword, odbcDriver);
}

namespace {

int WholeSeconds(std::chrono::milliseconds limit)
{
    return int(std::max<qint64>(1, (limit.count() + 999) / 1000));
}

QString OdbcConnectOptions(int loginSeconds, int commandSeconds)
{
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
        .arg(loginSeconds)
        .arg(commandSeconds);
}

// FreeTDS keeps its login time-out only with a fixed protocol version: left to find the version
// itself, it tries one after the other and waits without limit for a server that accepts the
// connection and never answers. 7.4 is what SQL Server 2012 and later speak; older servers answer
// with their own version. Timeout is its time-out for every statement.
QString FreeTdsAttributes(int commandSeconds)
{
    return QStringLiteral("TDS_Version=7.4;Timeout=%1;").arg(commandSeconds);
}

bool IsFreeTds(const QString& driver) { return driver.contains(QStringLiteral("tds"), Qt::CaseInsensitive); }

} // namespace

TConnectionDef TConnectionDef::WithTimeouts(std::chrono::milliseconds login,
                                            std::chrono::milliseconds command) const
{
    TConnectionDef def = *this;
    if (Dialect == TSqlDialect::Sqlite) {
        def.ConnectOptions =
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=") + QString::number(command.count());
        return def;
    }
    def.ConnectOptions = OdbcConnectOptions(WholeSeconds(login), WholeSeconds(command));
    const qsizetype fixed = def.DatabaseName.indexOf(QStringLiteral("TDS_Version="));
    if (fixed >= 0)
        def.DatabaseName.truncate(fixed);
    if (IsFreeTds(def.DatabaseName.section(u';', 0, 0))) // Driver={...}
        def.DatabaseName += FreeTdsAttributes(WholeSeconds(command));
    return def;
}

TConnectionDef TConnectionDef::SqlServer(const QString& instance, const QString& login,
                                         const QString& password, const QString& odbcDriver)
{
    TConnectionDef def;
    def.Dialect = TSqlDialect::SqlServer;
    def.QtDriver = QStringLiteral("QODBC");
    // The login travels inside the connect string (not through setUserName/setPassword), so that
    // its escaping is ours and every character reaches the driver as written.
    const QStringList attributes{
        QStringLiteral("Driver={") + (odbcDriver.isEmpty() ? DefaultOdbcDriver() : odbcDriver) + u'}',
        OdbcAttribute(QStringLiteral("Server"), instance),
        OdbcAttribute(QStringLiteral("Database"), QString::fromLatin1(kDatabase)),
        OdbcAttribute(QStringLiteral("UID"), login),
        OdbcAttribute(QStringLiteral("PWD"), password),
    };
    // Every attribute ends with ";", which is what ends a braced value.
    def.DatabaseName = attributes.join(u';') + u';';
    const std::chrono::milliseconds limit{kCommandTimeoutMs};
    return def.WithTimeouts(limit, limit);
}

TConnectionDef TConnectionDef::Sqlite(const QString& filePath)
{
    TConnectionDef def;
    def.Dialect = TSqlDialect::Sqlite;
    def.QtDriver = QStringLiteral("QSQLITE");
    def.SqliteFile = filePath;
    // mode=rw: a missing file is an error, as an unreachable server would be, instead of a new
    // empty database quietly created in its place.
    def.DatabaseName =
        QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw");
    const std::chrono::milliseconds limit{kCommandTimeoutMs};
    return def.WithTimeouts(limit, limit);
}
