#pragma once

#include "acsdb/ConnectionDef.h"
#include "acsdb/DbConnection.h"

#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

// The kept connection of a thread that runs its own SQLite calls instead of handing them to a
// worker (TConnectionManager): opened at first use from the definition it was last given, opened
// afresh when the definition changes, and told before each call how long to wait for a lock. Used
// on its own thread only; the pool (TDbPool) makes it and closes it on that thread.
class TDbThreadSlot {
public:
    // `busyTimeout`: how long a connection of the definition waits for a lock as it opens.
    explicit TDbThreadSlot(std::chrono::milliseconds busyTimeout);
    TDbThreadSlot(const TDbThreadSlot&) = delete;
    TDbThreadSlot& operator=(const TDbThreadSlot&) = delete;

    // The generation of the definition it holds; 0 before the first.
    quint64 Generation() const { return FGeneration; }
    // Takes the definition of `generation` (none: closed); a connection of an earlier one closes.
    void Adopt(std::shared_ptr<const TConnectionDef> def, quint64 generation);
    // Whether its definition lets the calls run on the thread: an SQLite file, which answers
    // without a wait once a lock is not waited for.
    bool RunsHere() const;
    // The connection, made when there is none (it connects at its first statement).
    TDbConnection& Connection();
    // Makes `db` (its connection) wait at most `wait` for a lock held by another connection; a
    // connection opens with the definition's busy time-out. Connects first. Throws TDbError.
    void WaitForLocks(TDbConnection& db, std::chrono::milliseconds wait);
    // Closes the connection; the next call opens a fresh one.
    void Drop();
    // Closes the connection for good. True the first time only.
    bool Close();

private:
    const std::chrono::milliseconds FBusyTimeout;
    std::shared_ptr<const TConnectionDef> FDef;
    quint64 FGeneration = 0;
    std::optional<TDbConnection> FConnection;
    // The wait for a lock set on the connection, and the connection's open it was set on.
    std::chrono::milliseconds FLockWait{0};
    int FLockWaitOpen = 0;
    bool FClosed = false;
};
