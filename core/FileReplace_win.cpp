#include "core/FileReplace.h"

#include <QSaveFile>

namespace FileReplace {

// QSaveFile writes a temporary file beside the target, flushes it to the disk and renames it over
// the target; Windows has no permission bits to give it.
void ReplaceContents(const QString& path, const QByteArray& bytes, int)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        FailToWrite(path, file.errorString());
    if (file.write(bytes) != bytes.size())
        FailToWrite(path, file.errorString());
    if (!file.commit())
        FailToWrite(path, file.errorString());
}

} // namespace FileReplace
