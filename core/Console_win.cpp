/*
 * Converts UTF-8 to UTF-16 with MultiByteToWideChar and gives each bare line feed a carriage
 * return. It then writes the text to the console handle in calls of at most 8192 characters until
 * all of it is written. A handle counts as a console when GetConsoleMode accepts it.
 */
#include "core/Console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <string>

namespace Console {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Older consoles take a bounded number of characters per call.
constexpr std::size_t kMaxCharsPerWrite = 8192;

std::wstring Wide(const char* utf8, std::size_t size)
{
    if (size == 0)
        return {};
    // The first call, without a buffer, only measures the length in UTF-16 units. A failed call
    // returns 0, and the string then stays empty.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, int(size), nullptr, 0);
    std::wstring wide(std::size_t(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, int(size), wide.data(), length);
    return wide;
}

std::wstring WithConsoleLineEnds(const std::wstring& text)
{
    std::wstring out;
    // Reserves one extra unit per 32 for added carriage returns; more line ends only make the
    // string grow.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a line feed without a carriage return just before it gets one: "a\nb\r\n" becomes
        // "a\r\nb\r\n".
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            out += L'\r';
        out += text[i];
    }
    return out;
}

} // namespace

int Descriptor(std::FILE* stream) { return ::_fileno(stream); }

bool IsConsole(int fd)
{
    DWORD mode = 0;
    const HANDLE handle = HandleOf(fd);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool WriteWide(int fd, const char* utf8, std::size_t size)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring text = WithConsoleLineEnds(Wide(utf8, size));
    const wchar_t* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, data, DWORD(std::min(left, kMaxCharsPerWrite)), &written, nullptr) ||
            written == 0)
            return false;
        // WriteConsoleW may take fewer characters than asked, so the next call starts where this
        // one stopped.
        data += written;
        left -= written;
    }
    return true;
}

} // namespace Console
