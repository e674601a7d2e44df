/*
 * Keeps the database busy for a test. A worker thread opens its own connection, begins an
 * exclusive transaction, signals the constructor through a promise, then waits until Release sets
 * FRelease and commits. The constructor returns only once the lock is held.
 */
#pragma once

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"

#include <QString>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

// Holds an exclusive lock on the database from a thread of its own, so that every query of
// others waits, until Release.
class TDatabaseLock {
public:
    explicit TDatabaseLock(const QString& path)
    {
        std::promise<void> locked;
        std::future<void> isLocked = locked.get_future();
        // Capturing locked by reference holds up because the constructor waits for set_value
        // before it returns.
        FThread = std::thread([this, path, &locked] {
            TConnectionManager manager;
            manager.Define(TConnectionDef::Sqlite(path));
            TDbConnection db(manager);
            db.Exec({{QStringLiteral("BEGIN EXCLUSIVE")}, {}});
            locked.set_value();
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FRelease; });
            db.Exec({{QStringLiteral("COMMIT")}, {}});
        });
        isLocked.wait();
    }
    ~TDatabaseLock() { Release(); }
    void Release()
    {
        {
            std::lock_guard lock(FLock);
            FRelease = true;
        }
        FChanged.notify_all();
        // When the destructor calls Release again, the thread is no longer joinable, so that call
        // only sets the flag.
        if (FThread.joinable())
            FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FRelease = false;
    std::thread FThread;
};
