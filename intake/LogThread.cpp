#include "intake/LogThread.h"

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/DbValues.h"
#include "acsdb/Statements.h"
#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <QSqlQuery>

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace {

const QString kStarted = QStringLiteral("Чтение событий запущено");
const QString kStopped = QStringLiteral("Чтение событий остановлено");

std::int64_t ReadStartId(TDbConnection& db)
{
    QSqlQuery& query = db.Exec(Statements::LogStartId());
    std::int64_t id = 0;
    if (query.next())
        id = query.value(0).toLongLong(); // an empty table gives NULL, read as 0
    TDbConnection::CheckFetch(query);
    return id;
}

struct TLogRow {
    std::int64_t Id = 0;
    TMes Mes;
};

std::vector<TLogRow> ReadRowsAfter(TDbConnection& db, std::int64_t lastId)
{
    std::vector<TLogRow> rows;
    QSqlQuery& query = db.Exec(Statements::LogRowsAfter(lastId));
    while (query.next())
        rows.push_back({query.value(0).toLongLong(), TLogThread::RowToMes(query)});
    TDbConnection::CheckFetch(query);
    return rows;
}

} // namespace

QString StripBraces(const QString& text)
{
    QString stripped = text.mid(1);
    stripped.chop(1);
    return stripped;
}

bool AboveTemperatureLimit(std::int32_t tenths, double limitDegrees)
{
    const double threshold = limitDegrees * 10.0;
    return tenths > threshold || std::isnan(threshold);
}

TLogThread::TLogThread(const TConnectionManager& manager, TLogState logState, TlogMess logMess,
                       TLogThreadTiming timing)
    : FManager(manager)
    , FLogState(std::move(logState))
    , FLogMess(std::move(logMess))
    , FTiming(timing)
{
}

TLogThread::~TLogThread()
{
    RequestStop();
    Join();
}

void TLogThread::Start()
{
    FThread = std::thread([this] {
        SetCurrentThreadName("log-poll");
        TThreadEnd threadEnd;
        Run();
    });
}

void TLogThread::RequestStop()
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
}

bool TLogThread::StopRequested() const
{
    std::lock_guard lock(FLock);
    return FStop;
}

bool TLogThread::Finished() const
{
    std::lock_guard lock(FLock);
    return FFinished;
}

bool TLogThread::WaitFinished(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, limit, [this] { return FFinished; });
}

void TLogThread::Join()
{
    if (FThread.joinable())
        FThread.join();
}

bool TLogThread::Pause(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(FLock);
    return !FChanged.wait_for(lock, duration, [this] { return FStop; });
}

void TLogThread::Report(const QString& text) const
{
    if (FLogState)
        FLogState(TobjLog, TstProc, text);
}

TDbCallOptions TLogThread::Reading() const
{
    TDbCallOptions options;
    options.Retry = true;
    // A stop does not wait for the database.
    options.Cancelled = [this] { return StopRequested(); };
    return options;
}

void TLogThread::Run()
{
    if (Pause(FTiming.StartDelay)) {
        while (!StopRequested()) {
            std::int64_t lastId = 0;
            try {
                lastId = FManager.Call<std::int64_t>(ReadStartId, Reading());
            } catch (const std::exception& error) {
                // An outage is reported once, by the connection manager.
                if (!StopRequested() && !dynamic_cast<const TDbUnavailable*>(&error))
                    Report(DbFailureText(error));
                // Paced: a failure that comes back at once must not flood the log.
                Pause(FTiming.PollPause);
                continue;
            }
            if (!StopRequested())
                Report(kStarted);
            PollUntilStopped(lastId);
        }
    }
    Report(kStopped);
    {
        std::lock_guard lock(FLock);
        FFinished = true;
    }
    FChanged.notify_all();
}

void TLogThread::PollUntilStopped(std::int64_t lastId)
{
    bool failureReported = false; // a failure of this run was reported and no poll has succeeded since
    while (!StopRequested()) {
        try {
            const std::vector<TLogRow> rows = FManager.Call<std::vector<TLogRow>>(
                [lastId](TDbConnection& db) { return ReadRowsAfter(db, lastId); }, Reading());
            for (const TLogRow& row : rows) {
                if (!StopRequested() && FLogMess)
                    FLogMess(row.Mes);
                // Only now: a row whose handling failed is read again at the next poll.
                lastId = row.Id;
            }
            failureReported = false;
        } catch (const std::exception& error) {
            const bool outage = dynamic_cast<const TDbUnavailable*>(&error) != nullptr;
            if (!failureReported && !outage && !StopRequested())
                Report(DbFailureText(error));
            failureReported = failureReported || !outage;
        }
        Pause(FTiming.PollPause);
    }
}

TMes TLogThread::RowToMes(const QSqlQuery& row)
{
    TMes mes = LogRowToMes(row);
    mes.DriverId = StripBraces(mes.DriverId);
    mes.EmployeeId = StripBraces(mes.EmployeeId);
    mes.MessFromBase = true;
    return mes;
}
