#include "core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace PrivateFolder {

namespace {

constexpr mode_t kOwnerOnly = 0700;

// mkdir's mode passes through the umask, which may take bits away (or, at 000, would leave the
// folder as it asks): the mode is set again on the folder just made.
bool MakeOne(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), kOwnerOnly) != 0)
        return errno == EEXIST && QFileInfo(folder).isDir();
    return ::chmod(name.constData(), kOwnerOnly) == 0;
}

} // namespace

bool Make(const QString& path)
{
    // The missing folders, innermost first; made outermost first.
    std::vector<QString> missing;
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(folder);) {
        missing.push_back(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!MakeOne(*it))
            return false;
    return QFileInfo(path).isDir();
}

} // namespace PrivateFolder
