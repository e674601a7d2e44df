/*
 * Builds a demo installation on Windows by copying a folder already made by
 * scripts/make-demo-installation, named by PELORIN_TEST_DEMO_INSTALLATION, into `dir`, after
 * checking that the folder holds Orlimont/Kestrava/server.config.
 */
#include "tests/fakes/MakeDemoInstallation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

void CopyFolder(const QString& from, const QString& to)
{
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        // QFile::copy does not overwrite, so an existing target is removed first; a copy that
        // still fails throws.
        QFile::remove(target);
        if (!QFile::copy(source, target))
            throw std::runtime_error("demo installation: cannot copy " + source.toStdString());
    }
}

} // namespace

void MakeDemoInstallation(const QString& dir)
{
    const QString made = qEnvironmentVariable("PELORIN_TEST_DEMO_INSTALLATION");
    if (made.isEmpty() || !QFileInfo::exists(made + QStringLiteral("/Orlimont/Kestrava/server.config")))
        throw std::runtime_error("demo installation: PELORIN_TEST_DEMO_INSTALLATION names no folder made by "
                                 "scripts/make-demo-installation");
    CopyFolder(made, dir);
}
