#pragma once

#include "acsdb/ConnectionManager.h"
#include "acsdb/Directory.h"
#include "acsdb/ReactionInstaller.h"
#include "acsdb/ServerConfig.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class IStatusSink;

// The access-control database as the program knows it: the server configuration read, the
// connection definition "KV" made from it, the directory, the reaction installer and the version
// report.
//
// Threads: ServerCfgRead and DefineConnection run on the window's thread, CheckDatabase on the
// thread that checks the database at the start; the directory and the connection definition may
// be used from any thread (each thread has its kept connection, see TConnectionManager).
class TAcsDatabase {
public:
    // `odbcDriver`: the ODBC driver that reaches SQL Server (empty: the platform's default).
    // The sink and the clock (see TConnectionManager) must outlive the object.
    TAcsDatabase(const IStatusSink& status, QString odbcDriver, const TDbLimits& limits = {},
                 const IClock& clock = RealClock());

    TAcsDatabase(const TAcsDatabase&) = delete;
    TAcsDatabase& operator=(const TAcsDatabase&) = delete;

    // Reads server.config; a missing or unreadable file is reported (TobjBase, TStNone) and gives
    // false, and a configuration read earlier stays.
    bool ServerCfgRead(const QString& path);
    // (Re)defines the connection "KV" from the configuration read and reports the database
    // version; false when there is no configuration or the version query could not run (reported
    // as TstConErr).
    bool BdConnect();
    // The two halves of BdConnect: the definition (at once, no database work) and the check (the
    // version report and, once per database, the advice when phone lookups have no index).
    // `cancelled` ends the check's wait.
    bool DefineConnection();
    bool CheckDatabase(const std::function<bool()>& cancelled = {});
    // Every wait for the database ends now; later calls fail at once.
    void Shutdown();
    // Later connections fail until the next BdConnect.
    void Close();

    // Installs the reaction that runs PelorinSend (beside `appPath`) for every event.
    void ReactionCreate(const QString& appPath) const;

    TDirectory& Directory() { return FDirectory; }
    const TDirectory& Directory() const { return FDirectory; }
    // The holder of the definition "KV": open a connection of your own on your thread with
    // TDbConnection db(database.DMan()).
    const TConnectionManager& DMan() const { return FDMan; }

private:
    const IStatusSink& FStatus;
    const QString FOdbcDriver;
    TConnectionManager FDMan;
    TDirectory FDirectory;
    TReactionInstaller FReactionInstaller;
    mutable std::mutex FServerCfgLock;
    std::optional<TServerConfig> FServerCfg; // empty until a configuration was read
    std::mutex FIndexAdviceLock;
    QString FIndexAdvisedFor; // the database whose missing index has been reported
};
