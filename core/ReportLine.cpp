#include "core/ReportLine.h"

#include <QDateTime>

#include <cstring>
#include <type_traits>

namespace {

// The local date and time of the second last formatted on this thread. Plain values only, so
// that the thread's end runs nothing (thread_local objects with destructors crash threads built by
// mingw-w64, see core/ThreadEnd.h).
struct TSecondText {
    qint64 Second = 0;
    int Size = 0; // 0: nothing formatted yet, or a text too long to keep
    char Text[32] = {};
};
static_assert(std::is_trivially_destructible_v<TSecondText>);

// Appends "yyyy-MM-dd HH:mm:ss" of the second `msecsSinceEpoch` lies in, local time.
void AppendLocalSecond(QByteArray& out, qint64 msecsSinceEpoch)
{
    thread_local TSecondText cached;
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (cached.Size == 0 || second != cached.Second) {
        const QByteArray text = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    .toLatin1();
        if (text.isEmpty() || text.size() > qsizetype(sizeof(cached.Text))) {
            cached.Size = 0;
            out += text;
            return;
        }
        std::memcpy(cached.Text, text.constData(), size_t(text.size()));
        cached.Size = int(text.size());
        cached.Second = second;
    }
    out.append(cached.Text, cached.Size);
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
    QByteArray line;
    line.reserve(text.size() * 2 + 60);
    AppendLocalSecond(line, msecsSinceEpoch);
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
