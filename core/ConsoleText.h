#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdio>

// Text for standard output and standard error. A Windows console shows characters in its own code
// page (866 in a Russian one), so UTF-8 bytes would come out garbled there: to a console the text
// goes as wide characters. Pipes and files, and POSIX terminals, get the UTF-8 bytes.
namespace ConsoleText {

// Whether the file descriptor is a console that takes wide characters (never on POSIX systems).
bool IsConsole(int fd);

// Writes UTF-8 text to the console behind `fd` as wide characters. False when it could not.
bool WriteToConsole(int fd, QByteArrayView utf8);

// Writes the text to the stream (stdout or stderr) and flushes it.
void Write(std::FILE* stream, const QString& text);

} // namespace ConsoleText
