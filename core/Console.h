#pragma once

#include <cstddef>
#include <cstdio>

// A Windows console shows characters in its own code page (866 in a Russian one), so UTF-8 bytes
// come out garbled there: text for a console goes to it as wide characters. Pipes, files and POSIX
// terminals take the UTF-8 bytes. One implementation per system; free of Qt.
namespace Console {

// The descriptor of a standard stream.
int Descriptor(std::FILE* stream);

// Whether the descriptor is a console that takes wide characters (never on POSIX systems).
bool IsConsole(int fd);

// Writes `size` bytes of UTF-8 text to the console behind `fd` as wide characters, line ends as the
// console expects them. False when it could not (nothing or only part was written).
bool WriteWide(int fd, const char* utf8, std::size_t size);

} // namespace Console
