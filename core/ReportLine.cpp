#include "core/ReportLine.h"

#include <QDateTime>

namespace {

// "yyyy-MM-dd HH:mm:ss" of the second `msecsSinceEpoch` lies in, local time.
QByteArray LocalSecond(qint64 msecsSinceEpoch)
{
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cachedText;
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromMSecsSinceEpoch(second * 1000)
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         .toLatin1();
        cachedSecond = second;
    }
    return cachedText;
}

void AppendThreeDigits(QByteArray& out, int value)
{
    out += char('0' + value / 100);
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

} // namespace

QString EscapeReportText(const QString& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': escaped += QLatin1String("\\\\"); break;
        case u'\t': escaped += QLatin1String("\\t"); break;
        case u'\r': escaped += QLatin1String("\\r"); break;
        case u'\n': escaped += QLatin1String("\\n"); break;
        default:
            if (c.unicode() < 0x20) {
                escaped += QLatin1String("\\x");
                escaped += QLatin1Char(kHex[c.unicode() >> 4]);
                escaped += QLatin1Char(kHex[c.unicode() & 0xF]);
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

QByteArray ReportLine(qint64 msecsSinceEpoch, Tobj obj, TStatus status, const QString& text)
{
    QByteArray line = LocalSecond(msecsSinceEpoch);
    line.reserve(line.size() + text.size() * 2 + 40);
    line += '.';
    AppendThreeDigits(line, int(((msecsSinceEpoch % 1000) + 1000) % 1000));
    line += '\t';
    line += TobjName(obj).toLatin1();
    line += '\t';
    line += TStatusName(status).toLatin1();
    line += '\t';
    line += EscapeReportText(text).toUtf8();
    line += '\n';
    return line;
}
