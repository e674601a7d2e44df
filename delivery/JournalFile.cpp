#include "delivery/JournalFile.h"

#include "core/PrivateFolder.h"
#include "core/SqlConnectionListLock.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace {

// Written into the file's header: a SQLite file of another program is not taken for a journal,
// and a journal of another layout is not misread.
constexpr qint64 kApplicationId = 0x4B504A4C; // "KPJL"
constexpr int kSchemaVersion = 1;
// The counter is written ahead by this many ids, so that it costs a write once in so many ids
// rather than in every transaction; the ids skipped at a restart are never missed.
constexpr IJournal::TId kIdsReserved = 1024;
// How long the opening waits for a file that another process holds.
constexpr int kBusyTimeoutMs = 250;

const char* const kSchema[] = {
    "CREATE TABLE events (id INTEGER PRIMARY KEY, datagram TEXT NOT NULL, received_ms INTEGER,"
    " from_log INTEGER NOT NULL, held INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, channel TEXT NOT NULL, recipient TEXT NOT NULL,"
    " text TEXT NOT NULL, note TEXT NOT NULL, since_ms INTEGER, begun INTEGER NOT NULL DEFAULT 0,"
    " event INTEGER NOT NULL DEFAULT 0)",
    // One row: the first id not given out, so that ids stay unique when every row has gone.
    "CREATE TABLE counter (next_id INTEGER NOT NULL)",
    "INSERT INTO counter (rowid, next_id) VALUES (1, 1)",
};

// The files SQLite keeps beside the journal in WAL mode; they belong to it and move with it.
constexpr std::array<const char*, 3> kCompanionSuffixes{"", "-wal", "-shm"};

// SQLITE_BUSY, SQLITE_LOCKED: another process holds the file.
bool InUse(const QSqlError& error)
{
    return error.nativeErrorCode() == QLatin1String("5") || error.nativeErrorCode() == QLatin1String("6");
}

QString ErrorText(const QSqlError& error)
{
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.text().trimmed() : database;
}

// Wall times are kept as UTC milliseconds; an unset time as NULL.
QVariant TimeValue(const QDateTime& time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

QDateTime TimeFrom(const QVariant& value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QVariant IdValue(IJournal::TId id) { return QVariant(qint64(id)); }

// A null QString would be bound as NULL; the texts are never NULL, at most empty.
QVariant TextValue(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

} // namespace

struct TJournalFile::TStatements {
    explicit TStatements(const QSqlDatabase& db)
        : Begin(db)
        , Commit(db)
        , Rollback(db)
        , AddEvent(db)
        , EventHeld(db)
        , EventDone(db)
        , AddMessage(db)
        , MarkBegun(db)
        , Settle(db)
        , StoreNextId(db)
    {
    }

    QSqlQuery Begin;
    QSqlQuery Commit;
    QSqlQuery Rollback;
    QSqlQuery AddEvent;
    QSqlQuery EventHeld;
    QSqlQuery EventDone;
    QSqlQuery AddMessage;
    QSqlQuery MarkBegun;
    QSqlQuery Settle;
    QSqlQuery StoreNextId;
};

TJournalFile::TJournalFile(const QString& path, const IClock& clock, TReport report)
    : FPath(path)
    , FClock(clock)
    , FReport(std::move(report))
    , FConnectionName(QStringLiteral("journal-%1").arg(quintptr(this)))
{
    const QString inMemory = QStringLiteral("журнал ведётся только в памяти до перезапуска");
    if (!PrivateFolder::Make(QFileInfo(FPath).absolutePath())) {
        FReport(
            QStringLiteral("Журнал доставки %1 не создаётся (папка не создаётся): %2").arg(FPath, inMemory));
        return;
    }
    const bool anyLeft =
        std::any_of(kCompanionSuffixes.begin(), kCompanionSuffixes.end(), [this](const char* suffix) {
            const QFileInfo info(FPath + QLatin1String(suffix));
            return info.exists() || info.isSymLink();
        });
    if (anyLeft) {
        const std::optional<QString> problem = OpenExisting();
        if (!problem)
            return;
        Close();
        // Rows read before the problem showed belong to a file no longer in use; they stay in it.
        FLeftEvents.clear();
        FLeftMessages.clear();
        if (FInUse) {
            // Another copy of the program writes it: not ours to move.
            FReport(QStringLiteral("Журнал доставки %1 занят другой программой (%2): %3")
                        .arg(FPath, *problem, inMemory));
            return;
        }
        const TMovedAside aside = MoveAside();
        if (!aside.Problem.isEmpty()) {
            FReport(
                QStringLiteral("Журнал доставки %1 не читается (%2) и не откладывается в сторону (%3): %4")
                    .arg(FPath, *problem, aside.Problem, inMemory));
            return;
        }
        FReport(QStringLiteral("Журнал доставки %1 не читается (%2): отложен как %3, начат новый")
                    .arg(FPath, *problem, aside.Name));
    }
    if (const std::optional<QString> problem = CreateNew()) {
        Close();
        FReport(QStringLiteral("Журнал доставки %1 не создаётся (%2): %3").arg(FPath, *problem, inMemory));
    }
}

TJournalFile::~TJournalFile() { Close(); }

bool TJournalFile::IsOpen() const { return FDb != nullptr; }

std::vector<IJournal::TEvent> TJournalFile::TakeLeftEvents() { return std::exchange(FLeftEvents, {}); }

std::vector<IJournal::TMessage> TJournalFile::TakeLeftMessages() { return std::exchange(FLeftMessages, {}); }

std::optional<QString> TJournalFile::OpenExisting()
{
    const QFileInfo info(FPath);
    if (!info.exists())
        return QStringLiteral("самого файла нет, остались его файлы -wal или -shm");
    if (info.isFile() && info.size() == 0)
        return QStringLiteral("файл пуст");
    for (const auto step : {&TJournalFile::Connect, &TJournalFile::CheckIdentity, &TJournalFile::UseWal,
                            &TJournalFile::CheckIntact, &TJournalFile::Prepare, &TJournalFile::ReadLeft,
                            &TJournalFile::ReadNextId})
        if (std::optional<QString> problem = (this->*step)())
            return problem;
    return std::nullopt;
}

std::optional<QString> TJournalFile::CreateNew()
{
    if (std::optional<QString> problem = Connect())
        return problem;
    // Its texts name people and phones: the owner's alone. SQLite gives the files it adds beside
    // it (-wal, -shm) the same mode.
    QFile::setPermissions(FPath, QFile::ReadOwner | QFile::WriteOwner);
    if (std::optional<QString> problem = UseWal())
        return problem;
    if (!FDb->transaction())
        return ErrorText(FDb->lastError());
    QSqlQuery query(*FDb);
    for (const char* statement : kSchema)
        if (!query.exec(QLatin1String(statement)))
            return ErrorText(query.lastError());
    if (!query.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId)) ||
        !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return ErrorText(query.lastError());
    if (!FDb->commit())
        return ErrorText(FDb->lastError());
    FNextId = FStoredNextId = 1;
    return Prepare();
}

std::optional<QString> TJournalFile::Connect()
{
    {
        std::lock_guard lock(SqlConnectionListLock());
        FDb = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName));
    }
    FDb->setDatabaseName(FPath);
    FDb->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!FDb->open())
        return ErrorText(FDb->lastError());
    // Set before the file is first read: the file is locked from then until it is closed, so no
    // other process writes it meanwhile, and the WAL needs no shared-memory index (-shm) and no
    // lock calls per transaction.
    QSqlQuery query(*FDb);
    if (!query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")))
        return ErrorText(query.lastError());
    return std::nullopt;
}

// WAL with synchronous=NORMAL: a commit is a write into the WAL without waiting for the disk, and
// the WAL is flushed to the disk at each checkpoint. A crash of the process (kill -9 included)
// loses nothing committed, since the system still writes out what it was given; a power cut or a
// crash of the system loses at most the commits since the last checkpoint (Sync, which TJournal
// calls within a second of a commit), and never damages the file. FULL would flush at every
// commit and cost the writer a disk flush per batch.
std::optional<QString> TJournalFile::UseWal()
{
    QSqlQuery query(*FDb);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return ErrorText(query.lastError());
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("режим WAL недоступен");
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return ErrorText(query.lastError());
    return std::nullopt;
}

std::optional<QString> TJournalFile::CheckIdentity()
{
    QSqlQuery query(*FDb);
    if (!query.exec(QStringLiteral("PRAGMA application_id")) || !query.next()) {
        FInUse = InUse(query.lastError());
        return ErrorText(query.lastError());
    }
    if (query.value(0).toLongLong() != kApplicationId)
        return QStringLiteral("это не журнал доставки");
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return ErrorText(query.lastError());
    const int version = query.value(0).toInt();
    if (version != kSchemaVersion)
        return QStringLiteral("версия схемы %1, эта программа знает версию %2")
            .arg(version)
            .arg(kSchemaVersion);
    return std::nullopt;
}

// A file cut short or damaged may still open and answer about its header; the check reads every
// page.
std::optional<QString> TJournalFile::CheckIntact()
{
    QSqlQuery query(*FDb);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check(1)")) || !query.next())
        return ErrorText(query.lastError());
    const QString verdict = query.value(0).toString();
    if (verdict != QLatin1String("ok"))
        return QStringLiteral("файл повреждён: %1").arg(verdict);
    return std::nullopt;
}

std::optional<QString> TJournalFile::Prepare()
{
    FStatements = std::make_unique<TStatements>(*FDb);
    const std::pair<QSqlQuery*, const char*> statements[] = {
        {&FStatements->Begin, "BEGIN"},
        {&FStatements->Commit, "COMMIT"},
        {&FStatements->Rollback, "ROLLBACK"},
        {&FStatements->AddEvent,
         "INSERT INTO events (id, datagram, received_ms, from_log, held) VALUES (?, ?, ?, ?, ?)"},
        {&FStatements->EventHeld, "UPDATE events SET held = 1 WHERE id = ?"},
        {&FStatements->EventDone, "DELETE FROM events WHERE id = ?"},
        {&FStatements->AddMessage,
         "INSERT INTO messages (id, channel, recipient, text, note, since_ms, event, begun)"
         " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"},
        {&FStatements->MarkBegun, "UPDATE messages SET begun = ? WHERE id = ?"},
        {&FStatements->Settle, "DELETE FROM messages WHERE id = ?"},
        {&FStatements->StoreNextId, "UPDATE counter SET next_id = ?"},
    };
    for (const auto& [query, text] : statements)
        if (!query->prepare(QLatin1String(text)))
            return ErrorText(query->lastError());
    return std::nullopt;
}

std::optional<QString> TJournalFile::ReadLeft()
{
    QSqlQuery query(*FDb);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT id, datagram, received_ms, from_log, held FROM events ORDER BY id")))
        return ErrorText(query.lastError());
    while (query.next())
        FLeftEvents.push_back({IJournal::TId(query.value(0).toLongLong()), query.value(1).toString(),
                               TimeFrom(query.value(2)), query.value(3).toBool(), query.value(4).toBool()});
    if (query.lastError().isValid())
        return ErrorText(query.lastError());
    if (!query.exec(QStringLiteral(
            "SELECT id, channel, recipient, text, note, since_ms, begun, event FROM messages ORDER BY id")))
        return ErrorText(query.lastError());
    while (query.next())
        FLeftMessages.push_back({IJournal::TId(query.value(0).toLongLong()), query.value(1).toString(),
                                 query.value(2).toString(), query.value(3).toString(),
                                 query.value(4).toString(), TimeFrom(query.value(5)), query.value(6).toBool(),
                                 IJournal::TId(query.value(7).toLongLong())});
    if (query.lastError().isValid())
        return ErrorText(query.lastError());
    return std::nullopt;
}

std::optional<QString> TJournalFile::ReadNextId()
{
    QSqlQuery query(*FDb);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT MAX(COALESCE((SELECT MAX(next_id) FROM counter), 1),"
                                   " COALESCE((SELECT MAX(id) FROM events), 0) + 1,"
                                   " COALESCE((SELECT MAX(id) FROM messages), 0) + 1)")) ||
        !query.next())
        return ErrorText(query.lastError());
    FNextId = FStoredNextId = IJournal::TId(query.value(0).toLongLong());
    return std::nullopt;
}

TJournalFile::TMovedAside TJournalFile::MoveAside() const
{
    const QString aside = AsideName();
    for (const char* suffix : kCompanionSuffixes) {
        const QString from = FPath + QLatin1String(suffix);
        const QFileInfo info(from);
        if (!info.exists() && !info.isSymLink())
            continue;
        QFile file(from);
        if (!file.rename(aside + QLatin1String(suffix)))
            return {QString(), file.errorString()};
    }
    return {aside, QString()};
}

// "<name>.unreadable-<date>-<time>", numbered when taken: SQLite finds the WAL moved with it under
// the name it expects, so the file opens as it was.
QString TJournalFile::AsideName() const
{
    const QString stem = FPath + QStringLiteral(".unreadable-") +
                         FClock.WallNow().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto taken = [](const QString& name) {
        return std::any_of(kCompanionSuffixes.begin(), kCompanionSuffixes.end(), [&name](const char* suffix) {
            const QFileInfo info(name + QLatin1String(suffix));
            return info.exists() || info.isSymLink();
        });
    };
    QString name = stem;
    for (int number = 2; taken(name); ++number)
        name = stem + u'-' + QString::number(number);
    return name;
}

bool TJournalFile::Write(const std::vector<TJournalOp>& ops, IJournal::TId nextId)
{
    if (!IsOpen())
        return false;
    if (std::optional<QString> problem = WriteTransaction(ops, nextId)) {
        FStatements->Rollback.exec();
        Fail(*problem);
        return false;
    }
    // Removed while open, the file takes every write and keeps none of it past the process.
    if (!QFileInfo::exists(FPath)) {
        Fail(QStringLiteral("файл удалён"));
        return false;
    }
    return true;
}

bool TJournalFile::Sync()
{
    if (!IsOpen())
        return false;
    QSqlQuery query(*FDb);
    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"))) {
        Fail(ErrorText(query.lastError()));
        return false;
    }
    return true;
}

std::optional<QString> TJournalFile::WriteTransaction(const std::vector<TJournalOp>& ops,
                                                      IJournal::TId nextId)
{
    TStatements& s = *FStatements;
    if (!s.Begin.exec())
        return ErrorText(s.Begin.lastError());
    for (const TJournalOp& op : ops)
        if (std::optional<QString> problem = Apply(op))
            return problem;
    const bool reserve = nextId > FStoredNextId;
    if (reserve) {
        s.StoreNextId.bindValue(0, IdValue(nextId + kIdsReserved));
        if (!s.StoreNextId.exec())
            return ErrorText(s.StoreNextId.lastError());
    }
    if (!s.Commit.exec())
        return ErrorText(s.Commit.lastError());
    if (reserve)
        FStoredNextId = nextId + kIdsReserved;
    return std::nullopt;
}

std::optional<QString> TJournalFile::Apply(const TJournalOp& op)
{
    const auto run = [](QSqlQuery& query, std::initializer_list<QVariant> values) -> std::optional<QString> {
        int position = 0;
        for (const QVariant& value : values)
            query.bindValue(position++, value);
        if (!query.exec())
            return ErrorText(query.lastError());
        return std::nullopt;
    };
    const auto runEach = [&run](QSqlQuery& query, const std::vector<IJournal::TId>& ids,
                                std::optional<bool> begun) -> std::optional<QString> {
        for (const IJournal::TId id : ids) {
            std::optional<QString> problem =
                begun ? run(query, {QVariant(int(*begun)), IdValue(id)}) : run(query, {IdValue(id)});
            if (problem)
                return problem;
        }
        return std::nullopt;
    };
    TStatements& s = *FStatements;
    return std::visit(
        [&](const auto& change) -> std::optional<QString> {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, JournalOp::TAddEvent>) {
                const IJournal::TEvent& e = change.Event;
                return run(s.AddEvent, {IdValue(e.Id), TextValue(e.Datagram), TimeValue(e.Received),
                                        int(e.FromLog), int(e.Held)});
            } else if constexpr (std::is_same_v<T, JournalOp::TEventHeld>) {
                return run(s.EventHeld, {IdValue(change.Event)});
            } else if constexpr (std::is_same_v<T, JournalOp::TEventDone>) {
                return run(s.EventDone, {IdValue(change.Event)});
            } else if constexpr (std::is_same_v<T, JournalOp::TAddMessage>) {
                const IJournal::TMessage& m = change.Message;
                return run(s.AddMessage,
                           {IdValue(m.Id), TextValue(m.Channel), TextValue(m.Key), TextValue(m.Text),
                            TextValue(m.Note), TimeValue(m.Since), IdValue(m.Event), int(m.Begun)});
            } else if constexpr (std::is_same_v<T, JournalOp::TMarkBegun>) {
                return runEach(s.MarkBegun, change.Messages, change.Begun);
            } else {
                return runEach(s.Settle, change.Messages, std::nullopt);
            }
        },
        op);
}

void TJournalFile::Fail(const QString& reason)
{
    FReport(QStringLiteral("Запись в журнал доставки %1 не удалась (%2): до перезапуска журнал не ведётся, "
                           "недоставленное хранится только в памяти")
                .arg(FPath, reason));
    Close();
}

void TJournalFile::Close()
{
    FStatements.reset();
    if (FDb) {
        // Closing the last connection writes the WAL into the file and removes it.
        FDb->close();
        FDb.reset();
    }
    std::lock_guard lock(SqlConnectionListLock());
    if (QSqlDatabase::contains(FConnectionName))
        QSqlDatabase::removeDatabase(FConnectionName);
}
