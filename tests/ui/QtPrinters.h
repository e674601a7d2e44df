/*
 * GoogleTest finds these PrintTo overloads by argument lookup, so failed QString and QStringList
 * comparisons print quoted text.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable texts in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// A list prints as ["a", "b"]: the items are joined with quote-comma-quote, then quoted at both
// ends.
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '[' << texts.join(QStringLiteral("\", \"")).prepend(u'"').append(u'"').toStdString() << ']';
}
