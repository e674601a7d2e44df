/*
 * Sends text to stdout or stderr as wide characters when Console finds a console and the write
 * succeeds, otherwise as UTF-8 bytes.
 */
#include "core/ConsoleText.h"

#include "core/Console.h"

namespace ConsoleText {

void Write(std::FILE* stream, const QString& text)
{
    // Flushed first so that text already buffered in the stream comes out before text that
    // bypasses it.
    std::fflush(stream);
    const QByteArray bytes = text.toUtf8();
    const int fd = Console::Descriptor(stream);
    if (Console::IsConsole(fd) && Console::WriteWide(fd, bytes.constData(), std::size_t(bytes.size())))
        return;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace ConsoleText
