/*
 * Windows build of the default ODBC driver name.
 */
#include "acsdb/ConnectionDef.h"

QString DefaultOdbcDriver() { return QStringLiteral("SQL Server"); }
