#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// Which file a path names at this moment, so that a database file replaced under an open
// connection is noticed (TDbConnection). One implementation per system (FileIdentity_posix.cpp,
// FileIdentity_win.cpp).
namespace FileIdentity {

// Device and inode of the file at `path`; nothing when there is none (or on Windows, where an open
// database file cannot be replaced under its reader anyway).
std::optional<std::pair<quint64, quint64>> Of(const QString& path);

} // namespace FileIdentity
