/*
 * Windows version: QDir::mkpath makes the folder with its parents, and the folder must then exist
 * as a folder.
 */
#include "core/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace PrivateFolder {

bool Make(const QString& path) { return QDir().mkpath(path) && QFileInfo(path).isDir(); }

} // namespace PrivateFolder
