#include "core/SettingsFileRead.h"

#include "core/SettingsFile.h"

#include <QFile>

namespace SettingsFile {

// QFile, which opens the file for reading; a pipe or a device in its place is refused.
QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        FailToRead(path, file.errorString());
    if (file.isSequential())
        FailToRead(path, NotRegularFileReason());
    if (file.size() > kMaxFileSize)
        FailToRead(path, TooLargeReason());
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        FailToRead(path, file.errorString());
    if (bytes.size() > kMaxFileSize)
        FailToRead(path, TooLargeReason());
    return bytes;
}

// The ANSI code page, as the program has always read the file on Windows; it decodes every byte,
// so no setting holds bytes it could not read.
TFileText DecodeFileText(const QByteArray& bytes) { return {QString::fromLocal8Bit(bytes), {}}; }

} // namespace SettingsFile
