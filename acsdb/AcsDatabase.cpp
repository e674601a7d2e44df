/*
 * Reads the server configuration into a lock-guarded copy, turns it into the single connection
 * definition held by the connection manager, and checks the database through that manager.
 * BdConnect is DefineConnection followed by CheckDatabase, and CheckDatabase gives false at once
 * when no definition has been made. Failures are reported through the status sink and returned as
 * false, not thrown. Shutdown, Close and ReactionCreate pass straight on to the manager and the
 * installer.
 */
#include "acsdb/AcsDatabase.h"

#include "acsdb/ConnectionDef.h"
#include "acsdb/DatabaseCheck.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/Statements.h"
#include "core/IStatusSink.h"

#include <utility>

namespace {

const QString kNoServerCfg =
    QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Kestrava");
const QString kDbVersion = QStringLiteral("Версия базы: ");

} // namespace

// FDMan is built before FDirectory and FReactionInstaller, which take it, because the header
// declares it first; reordering those members would hand them an unbuilt manager.
TAcsDatabase::TAcsDatabase(const IStatusSink& status, QString odbcDriver, const TDbLimits& limits,
                           const IClock& clock)
    : FStatus(status)
    , FOdbcDriver(std::move(odbcDriver))
    , FDMan(status.AsLogState(), limits, clock)
    , FDirectory(FDMan, status.AsLogState())
    , FReactionInstaller(FDMan, status.AsLogState())
{
}

bool TAcsDatabase::ServerCfgRead(const QString& path)
{
    const TServerConfigRead read = ReadServerConfig(path);
    // A missing file gets the bare message, an unreadable one gets the path and the reader's error
    // as well; both return before the assignment, so an earlier configuration stays.
    if (read.Missing) {
        FStatus.DoLogState(TobjBase, TStNone, kNoServerCfg);
        return false;
    }
    if (!read.Config) {
        FStatus.DoLogState(TobjBase, TStNone,
                           kNoServerCfg + QStringLiteral(": ") + path + QStringLiteral(": ") + read.Error);
        return false;
    }
    std::lock_guard lock(FServerCfgLock);
    FServerCfg = *read.Config;
    return true;
}

bool TAcsDatabase::BdConnect() { return DefineConnection() && CheckDatabase(); }

bool TAcsDatabase::DefineConnection()
{
    // The configuration is copied under the lock so the definition is built without holding it.
    std::optional<TServerConfig> config;
    {
        std::lock_guard lock(FServerCfgLock);
        config = FServerCfg;
    }
    if (!config)
        return false;
    // Replaces the one "KV" definition and clears what was known of an outage of the previous
    // database.
    FDMan.Define(TConnectionDef::FromServerConfig(*config, FOdbcDriver));
    return true;
}

bool TAcsDatabase::CheckDatabase(const std::function<bool()>& cancelled)
{
    // No definition yet: false without a report.
    const std::optional<TConnectionDef> def = FDMan.Definition();
    if (!def)
        return false;
    TDbCallOptions options;
    options.Cancelled = cancelled;
    try {
        const TDatabaseCheck check = FDMan.Call<TDatabaseCheck>(TDatabaseCheck::Run, options);
        FStatus.DoLogState(TobjBase, TstConNorm, kDbVersion + check.Version);
        if (!check.PhoneIndex) {
            bool advise = false;
            {
                std::lock_guard lock(FIndexAdviceLock);
                // Only the last advised database is remembered: checking A, A, B, A advises for
                // the first A, for B and for A again. For SQL Server, DatabaseName is the whole
                // connect string, so another login or driver counts as another database.
                advise = FIndexAdvisedFor != def->DatabaseName;
                FIndexAdvisedFor = def->DatabaseName;
            }
            if (advise)
                FStatus.DoLogState(TobjBase, TStNone, PhoneIndexAdvice(check.Dialect));
        }
        // A missing index still gives true; it is only advice.
        return true;
    } catch (const TDbUnavailable&) {
        // The outage has been reported with the failure.
    } catch (const std::exception& error) {
        // Any other failure, such as a driver error or a missing definition, is reported as a
        // connection error.
        FStatus.DoLogState(TobjBase, TstConErr, DbFailureText(error));
    }
    return false;
}

void TAcsDatabase::Shutdown() { FDMan.Shutdown(); }

void TAcsDatabase::Close() { FDMan.Close(); }

void TAcsDatabase::ReactionCreate(const QString& appPath) const { FReactionInstaller.Install(appPath); }
