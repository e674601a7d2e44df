#include "acsdb/AcsDatabase.h"

#include "acsdb/ConnectionDef.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbError.h"
#include "acsdb/Statements.h"
#include "core/IStatusSink.h"

#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace {

const QString kNoServerCfg =
    QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Kestrava");
const QString kDbVersion = QStringLiteral("Версия базы: ");

} // namespace

TAcsDatabase::TAcsDatabase(const IStatusSink& status, QString odbcDriver)
    : FStatus(status)
    , FOdbcDriver(std::move(odbcDriver))
    , FDirectory(FDMan, status.AsLogState())
    , FReactionInstaller(FDMan, status.AsLogState())
{
}

bool TAcsDatabase::ServerCfgRead(const QString& path)
{
    const TServerConfigRead read = ReadServerConfig(path);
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

bool TAcsDatabase::BdConnect()
{
    std::optional<TServerConfig> config;
    {
        std::lock_guard lock(FServerCfgLock);
        config = FServerCfg;
    }
    if (!config)
        return false;
    FDMan.Close();
    FDMan.Define(TConnectionDef::FromServerConfig(*config, FOdbcDriver));

    bool opened = false;
    try {
        TDbConnection db(FDMan);
        QSqlQuery query = db.Exec(Statements::Version());
        opened = true;
        QString version;
        if (query.next())
            version = query.value(QStringLiteral("value")).toString();
        TDbConnection::CheckFetch(query);
        FStatus.DoLogState(TobjBase, TstConNorm, kDbVersion + version);
    } catch (const TDbError& error) {
        FStatus.DoLogState(TobjBase, TstConErr, error.Text());
    }
    return opened;
}

void TAcsDatabase::Close() { FDMan.Close(); }

void TAcsDatabase::ReactionCreate(const QString& appPath) const { FReactionInstaller.Install(appPath); }
