/*
 * Builds the program's file paths from one common folder, which is PELORIN_COMMON_APPDATA when set
 * and non-empty and otherwise the system's own folder. The settings, journal and server config sit
 * below that folder, while the autostart entry sits under the XDG config folder instead.
 */
#include "core/Paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

namespace Paths {

QString XdgFolder(const char* envName, const char* homeRelativeDefault)
{
    const QString fromEnv = qEnvironmentVariable(envName);
    // An empty variable counts as unset and falls back to the home default.
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelativeDefault));
}

QString CommonAppDataDir()
{
    const QString overridden = qEnvironmentVariable("PELORIN_COMMON_APPDATA");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    return SystemCommonAppDataDir();
}

QString SettingsDir() { return CommonAppDataDir() + QStringLiteral("/KestravaPelorin"); }

QString SettingsFilePath() { return SettingsDir() + QStringLiteral("/Config.kvf"); }

QString JournalFilePath() { return SettingsDir() + QStringLiteral("/Journal.sqlite"); }

QString ServerConfigPath() { return CommonAppDataDir() + QStringLiteral("/Orlimont/Kestrava/server.config"); }

QString AutostartFilePath()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart/KestravaPelorin.desktop");
}

} // namespace Paths
