#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"
#include "delivery/JournalOp.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

// The journal's SQLite file, in WAL mode. Everything here runs on the thread that made the object
// (a QtSql connection belongs to its thread), one call at a time.
//
// Opening never stops the program: a file that cannot be read (not SQLite, damaged, of another
// program or another schema version, empty) is renamed aside, never deleted, and a new one is
// started; a file that another process holds is left alone. When no file can be used, the object
// stays closed. Each of these is reported once,
// naming the file, as is a write that fails; after a failed write the file is closed.
class TJournalFile {
public:
    using TReport = std::function<void(const QString& text)>;

    TJournalFile(const QString& path, const IClock& clock, TReport report);
    ~TJournalFile();

    TJournalFile(const TJournalFile&) = delete;
    TJournalFile& operator=(const TJournalFile&) = delete;

    bool IsOpen() const;
    // The first id that no earlier run has given out.
    IJournal::TId NextId() const { return FNextId; }
    // What the earlier run left, oldest first; handed over once.
    std::vector<IJournal::TEvent> TakeLeftEvents();
    std::vector<IJournal::TMessage> TakeLeftMessages();

    // Writes `ops` in their order as one transaction, with `nextId` as the first id not given out
    // so far. False when it failed: that has been reported and the file is closed.
    bool Write(const std::vector<TJournalOp>& ops, IJournal::TId nextId);
    // Flushes every commit so far to the disk itself (a checkpoint). False when it failed: that
    // has been reported and the file is closed.
    bool Sync();

private:
    struct TStatements;

    // Each says why the file is not usable, or nothing when it is open and ready.
    std::optional<QString> OpenExisting();
    std::optional<QString> CreateNew();
    std::optional<QString> Connect();
    std::optional<QString> UseWal();
    std::optional<QString> CheckIdentity();
    std::optional<QString> CheckIntact();
    std::optional<QString> Prepare();
    std::optional<QString> ReadLeft();
    std::optional<QString> ReadNextId();

    // Renames the file and its companions aside; the new name, or why it could not be done.
    struct TMovedAside {
        QString Name;
        QString Problem;
    };
    TMovedAside MoveAside() const;
    QString AsideName() const;

    std::optional<QString> WriteTransaction(const std::vector<TJournalOp>& ops, IJournal::TId nextId);
    std::optional<QString> Apply(const TJournalOp& op);
    void Fail(const QString& reason);
    void Close();

    const QString FPath;
    const IClock& FClock;
    const TReport FReport;
    const QString FConnectionName;
    std::unique_ptr<QSqlDatabase> FDb;
    std::unique_ptr<TStatements> FStatements;
    IJournal::TId FNextId = 1;
    IJournal::TId FStoredNextId = 1; // ids from here on have never been given out
    bool FInUse = false;             // the file could not be opened because another process holds it
    std::vector<IJournal::TEvent> FLeftEvents;
    std::vector<IJournal::TMessage> FLeftMessages;
};
