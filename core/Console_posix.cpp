/*
 * Gives POSIX descriptors; no stream counts as a console, so callers always write UTF-8 bytes.
 */
#include "core/Console.h"

#include <stdio.h>

namespace Console {

int Descriptor(std::FILE* stream) { return ::fileno(stream); }

bool IsConsole(int) { return false; }

bool WriteWide(int, const char*, std::size_t) { return false; }

} // namespace Console
