#pragma once

#include "acsdb/ConnectionDef.h"

#include <QString>

class TDbConnection;

// What the program checks when it connects: the database's version row, and whether phone
// lookups by employee can use an index (without one every event scans the whole phone table).
struct TDatabaseCheck {
    QString Version;        // empty when the database has no version row
    bool PhoneIndex = true; // PhoneNumbers has an index led by EmployeeId
    TSqlDialect Dialect = TSqlDialect::SqlServer;

    // Throws TDbError. A catalogue that cannot be read counts as having the index: the advice is
    // for installations known to lack it.
    static TDatabaseCheck Run(TDbConnection& db);
};

// The report for an installation without the index: what it costs, and the statement an
// administrator can run. The program never changes the schema itself.
QString PhoneIndexAdvice(TSqlDialect dialect);
