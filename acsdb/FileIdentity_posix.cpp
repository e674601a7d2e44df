#include "acsdb/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace FileIdentity {

std::optional<std::pair<quint64, quint64>> Of(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
}

} // namespace FileIdentity
