/*
 * Saves a widget's grab or an icon's pixmap as a PNG under PELORIN_SCREENSHOT_DIR. An empty result
 * means the folder or the file could not be written.
 */
#include "tests/ui/Screenshot.h"

#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace {

QString SavePixmap(const QPixmap& pixmap, const QString& name)
{
    const QString folder = QStringLiteral(PELORIN_SCREENSHOT_DIR);
    // The folder is created with any missing parents. If that fails, nothing is written.
    if (!QDir().mkpath(folder))
        return QString();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    return pixmap.save(path, "PNG") ? path : QString();
}

} // namespace

QString SaveScreenshot(QWidget& widget, const QString& name) { return SavePixmap(widget.grab(), name); }

QString SaveIconScreenshot(const QIcon& icon, int size, const QString& name)
{
    return SavePixmap(icon.pixmap(size, size), name);
}
