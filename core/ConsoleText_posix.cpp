/*
 * Writes the text as UTF-8 bytes and flushes; the console checks always answer false on these
 * systems.
 */
#include "core/ConsoleText.h"

namespace ConsoleText {

bool IsConsole(int) { return false; }

bool WriteToConsole(int, QByteArrayView) { return false; }

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace ConsoleText
