/*
 * Windows answer for the common folder: the known folder, with backslashes turned to forward
 * slashes.
 */
#include "core/Paths.h"

#include "core/KnownFolder_win.h"

#include <QDir>

namespace Paths {

QString SystemCommonAppDataDir()
{
    return QDir::fromNativeSeparators(QString::fromStdWString(KnownFolder::CommonAppData()));
}

} // namespace Paths
