#pragma once

#include <QString>

// Where the program's files live. PELORIN_COMMON_APPDATA, when set, stands for the machine-wide
// application data folder of Windows; otherwise that folder on Windows and $XDG_DATA_HOME
// (default ~/.local/share) elsewhere.
namespace Paths {

QString CommonAppDataDir();
// The system's own folder, without PELORIN_COMMON_APPDATA; empty on Windows when the shell cannot
// name it (paths then start at the root of the current drive). One implementation per system.
QString SystemCommonAppDataDir();
QString SettingsDir();       // <common>/KestravaPelorin
QString SettingsFilePath();  // <common>/KestravaPelorin/Config.kvf
QString JournalFilePath();   // <common>/KestravaPelorin/Journal.sqlite
QString ServerConfigPath();  // <common>/Orlimont/Kestrava/server.config
QString AutostartFilePath(); // $XDG_CONFIG_HOME/autostart/KestravaPelorin.desktop

// $`envName` when set, else the home folder joined with `homeRelativeDefault`.
QString XdgFolder(const char* envName, const char* homeRelativeDefault);

} // namespace Paths
