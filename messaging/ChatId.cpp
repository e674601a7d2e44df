/*
 * Builds the subscription marker text and parses chat ids. ParseChatId walks the text once with an
 * index: first blanks, then a sign, then a hex prefix, then digits that DigitValue checks and that
 * are summed against a 64-bit limit.
 */
#include "messaging/ChatId.h"

#include <limits>

namespace {

// Gives -1 for any character that is not a digit of the base; DigitValue('a', 10) computes 10,
// which is not below 10, so it gives -1.
int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

QString SubscriptionMarker(qint64 chatId) { return kSubscriptionMarker + QString::number(chatId); }

std::optional<qint64> ParseChatId(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    }
    // An empty text, or a sign or prefix with nothing after it, fails here.
    if (i >= n)
        return std::nullopt;
    // Accumulated as a magnitude so that the most negative id still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        // Checked before multiplying, so magnitude never passes limit. With a minus sign the limit
        // is 2^63, so "-9223372036854775808" parses but the same digits without the sign fail.
        if (digit < 0 || magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative)
        return qint64(~magnitude + 1); // two's complement: also right for the most negative id
    return qint64(magnitude);
}
