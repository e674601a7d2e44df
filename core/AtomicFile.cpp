#include "core/AtomicFile.h"

#include "core/FileReplace.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

namespace FileReplace {

void FailToWrite(const QString& path, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("Не удалось записать %1: %2").arg(path, reason).toStdString());
}

} // namespace FileReplace

QString SaveTarget(const QString& path)
{
    // Bounded like the system's own resolution, so a loop of links ends (the save then fails).
    constexpr int kMaxLinks = 40;
    QString current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return current;
}

void RemoveLeftoverTempFiles(const QString& path)
{
    const QFileInfo target(SaveTarget(path));
    // The temporary name is the file's name, a point and six letters or digits (mkstemp's and
    // QSaveFile's pattern).
    const QRegularExpression leftover(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    QDir folder(target.absolutePath());
    const QStringList candidates = folder.entryList({target.fileName() + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : candidates) {
        if (leftover.match(name).hasMatch() && !QFileInfo(folder.filePath(name)).isSymLink())
            folder.remove(name);
    }
}

void WriteFileAtomically(const QString& requestedPath, const QByteArray& bytes, int posixMode)
{
    const QString path = SaveTarget(requestedPath);
    RemoveLeftoverTempFiles(path);
    FileReplace::ReplaceContents(path, bytes, posixMode);
}
