#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `bytes` so that neither a reader nor a crash ever sees a part of
// it: the bytes go to a new file in the same folder, are flushed to the disk, and that file is then
// renamed over the old one. On POSIX the new file has the permission bits `posixMode` from the
// moment it exists. The folder is not created. When `path` is a symbolic link, the file it points to
// is replaced (in that file's folder) and the link stays. Leftovers of earlier saves that a crash
// interrupted are removed first.
//
// Throws std::runtime_error naming the file and the reason; the old file is then untouched.
void WriteFileAtomically(const QString& path, const QByteArray& bytes, int posixMode);

// The file a save of `path` replaces: `path` itself, or the end of its chain of symbolic links.
QString SaveTarget(const QString& path);

// Removes the temporary files that saves of `path` interrupted by a crash left beside its target
// ("<name>.XXXXXX"); the live file and every other name are left alone.
void RemoveLeftoverTempFiles(const QString& path);
