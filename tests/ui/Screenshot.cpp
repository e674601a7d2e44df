#include "tests/ui/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(PELORIN_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return QString();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    return widget.grab().save(path, "PNG") ? path : QString();
}
