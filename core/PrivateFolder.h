#pragma once

#include <QString>

// The program's own folders (settings, journal) hold the bot token, the gateway key and every
// undelivered message, so no other local user may read them or swap a file in them.
namespace PrivateFolder {

// Creates the folder `path` and every missing parent. On POSIX each folder it creates gets mode
// 0700 whatever the umask; folders that already exist keep their mode. On Windows the folders take
// the permissions of the folder they are made in. Says whether the folder exists afterwards.
bool Make(const QString& path);

} // namespace PrivateFolder
