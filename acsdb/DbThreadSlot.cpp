/*
 * Holds one thread's SQLite connection: Adopt swaps the definition and drops the connection,
 * Connection makes it lazily, WaitForLocks sends busy_timeout only when it differs from the wait
 * the current open has, and Close ends it for good.
 */
#include "acsdb/DbThreadSlot.h"

#include <utility>

TDbThreadSlot::TDbThreadSlot(std::chrono::milliseconds busyTimeout)
    : FBusyTimeout(busyTimeout)
{
}

void TDbThreadSlot::Adopt(std::shared_ptr<const TConnectionDef> def, quint64 generation)
{
    FConnection.reset();
    FDef = std::move(def);
    FGeneration = generation;
}

bool TDbThreadSlot::RunsHere() const { return !FClosed && FDef && FDef->Dialect == TSqlDialect::Sqlite; }

TDbConnection& TDbThreadSlot::Connection()
{
    if (!FConnection) {
        FConnection.emplace(*FDef);
        FLockWaitOpen = 0;
    }
    return *FConnection;
}

void TDbThreadSlot::WaitForLocks(TDbConnection& db, std::chrono::milliseconds wait)
{
    db.Database();
    if (FLockWaitOpen != db.Opens()) {
        FLockWaitOpen = db.Opens();
        FLockWait = FBusyTimeout;
    }
    if (FLockWait == wait)
        return;
    db.Exec({{QStringLiteral("PRAGMA busy_timeout = %1").arg(wait.count())}, {}});
    FLockWait = wait;
}

void TDbThreadSlot::Drop() { FConnection.reset(); }

bool TDbThreadSlot::Close()
{
    FConnection.reset();
    return !std::exchange(FClosed, true);
}
