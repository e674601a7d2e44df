/*
 * Keeps the autostart switch as a desktop-entry file: the file's presence means on, writing it
 * creates its folder first, and removing it means off.
 */
#include "core/Autorun.h"

#include "core/AtomicFile.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Autorun {

bool IsOn() { return QFileInfo::exists(Paths::AutostartFilePath()); }

void SetOn(const QString& appPath)
{
    const QString path = Paths::AutostartFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteFileAtomically(path, DesktopEntry(appPath), 0644);
}

void SetOff() { QFile::remove(Paths::AutostartFilePath()); }

} // namespace Autorun
