/*
 * Splits texts into items and strips control characters: SplitQuotedItems walks the text once,
 * keeping track of an open quote, and the two others compare each code unit with U+0020.
 */
#include "core/TextItems.h"

namespace {

bool IsSkippedBeforeItem(QChar c) { return c == u' ' || c == u'\r' || c == u'\n'; }
bool IsQuote(QChar c) { return c == u'\'' || c == u'"'; }
// A plain loop: the separators are two or three characters, and QStringView::contains costs more
// per call than the whole loop.
bool IsOneOf(QChar c, QStringView separators)
{
    for (const QChar separator : separators)
        if (c == separator)
            return true;
    return false;
}

} // namespace

QStringList SplitQuotedItems(QStringView text, QStringView separators)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && IsSkippedBeforeItem(text[i]))
            ++i;
        const qsizetype start = i;
        // Null outside quotes, else the mark that opened the stretch; only the same mark closes
        // it, so in 'a"b' the double quote stays plain text.
        QChar quote;
        while (i < n) {
            const QChar c = text[i];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (IsOneOf(c, separators)) {
                break;
            } else if (IsQuote(c)) {
                quote = c;
            }
            ++i;
        }
        // With separator ',' the text "a,,b" starts and ends an item at the second comma, and that
        // empty item is dropped, giving a and b.
        if (i > start)
            items.append(text.mid(start, i - start).toString());
        // At the end of the text this steps past n, and the outer test then stops the loop.
        ++i; // past the separator
    }
    return items;
}

QString TrimControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code unit up to U+0020 counts, so a text of only blanks and controls becomes empty.
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin).toString();
}

QString WithoutControls(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n')
            kept.append(c);
    return kept;
}
