#pragma once

#include <QString>

#include <cstdio>

// Text for standard output and standard error: to a Windows console as wide characters, so that
// Cyrillic shows whatever the console's code page; to pipes, files and POSIX terminals as UTF-8.
namespace ConsoleText {

// Writes the text to the stream (stdout or stderr) and flushes it.
void Write(std::FILE* stream, const QString& text);

} // namespace ConsoleText
