#pragma once

#include <QByteArray>
#include <QString>

// How each system puts new contents in place of a file for WriteFileAtomically (core/AtomicFile):
// one implementation per system (FileReplace_posix.cpp: mkstemp, fsync, rename and a sync of the
// folder; FileReplace_win.cpp: QSaveFile).
namespace FileReplace {

// Writes `bytes` to a new file beside `path`, flushes it to the disk and renames it over `path`.
// `posixMode`: the new file's permission bits from the moment it exists, where the system has
// them. Throws std::runtime_error through FailToWrite; the old file is then untouched.
void ReplaceContents(const QString& path, const QByteArray& bytes, int posixMode);

// Throws std::runtime_error("Не удалось записать <path>: <reason>"). Shared by both systems (AtomicFile.cpp).
[[noreturn]] void FailToWrite(const QString& path, const QString& reason);

} // namespace FileReplace
