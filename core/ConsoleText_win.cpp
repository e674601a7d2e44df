/*
 * Writes text to a Windows console as UTF-16 through WriteConsoleW, and otherwise as UTF-8 through
 * the stream. Write flushes the stream and asks GetConsoleMode whether the descriptor is a
 * console. It falls back to fwrite when the descriptor is not a console or the console write
 * fails.
 */
#include "core/ConsoleText.h"

#include <QString>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <algorithm>

namespace ConsoleText {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// WriteConsoleW takes a bounded amount at once on older systems.
constexpr qsizetype kMaxConsoleChunk = 8192;

} // namespace

bool IsConsole(int fd)
{
    DWORD mode = 0;
    const HANDLE handle = HandleOf(fd);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool WriteToConsole(int fd, QByteArrayView utf8)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Line ends as the console expects them.
    QString text = QString::fromUtf8(utf8);
    // Folding CRLF to LF before turning LF into CRLF keeps existing pairs from doubling:
    // "a\r\nb\n" becomes "a\nb\n", then "a\r\nb\r\n".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const auto* data = reinterpret_cast<const wchar_t*>(text.utf16());
    // Counted in UTF-16 units, the unit WriteConsoleW takes and reports in written.
    qsizetype left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const auto chunk = DWORD(std::min(left, kMaxConsoleChunk));
        // A call that reports zero characters written ends with false instead of looping forever.
        if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= qsizetype(written);
    }
    return true;
}

void Write(std::FILE* stream, const QString& text)
{
    std::fflush(stream);
    const int fd = _fileno(stream);
    const QByteArray bytes = text.toUtf8();
    if (IsConsole(fd) && WriteToConsole(fd, bytes))
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace ConsoleText
