#include "core/Autorun.h"

namespace Autorun {

namespace {

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash, and '%' is written twice;
// the file's string escapes then write every backslash twice ("\\$" stands for a dollar sign).
QString QuotedExecArgument(const QString& path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        switch (c.unicode()) {
        case u'"':
        case u'`':
        case u'$': quoted += QLatin1String("\\\\") + c; break;
        case u'\\': quoted += QLatin1String("\\\\\\\\"); break;
        case u'%': quoted += QLatin1String("%%"); break;
        case u'\n': quoted += QLatin1String("\\n"); break;
        case u'\r': quoted += QLatin1String("\\r"); break;
        case u'\t': quoted += QLatin1String("\\t"); break;
        default: quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

} // namespace

QByteArray DesktopEntry(const QString& appPath)
{
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=KestravaPelorin\n"
                       "Comment=Delivers access-control events as Telegram messages and SMS\n"
                       "Exec=%1\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(QuotedExecArgument(appPath));
    return entry.toUtf8();
}

} // namespace Autorun
