#include "core/ReportLineOutput.h"

#include "core/Console.h"

#include <algorithm>
#include <io.h>

namespace ReportLineOutput {

// Windows raises no signal for a pipe whose reader is gone: the write fails.
void PrepareWritingThread() {}

// The write blocks while a pipe's reader takes nothing: Windows has no wait for room in a pipe
// that `giveUp` could end.
// To a console the lines go as wide characters, all at once: `data` holds whole lines, and a
// character must not be cut between two writes.
std::ptrdiff_t WriteSome(int fd, const char* data, std::size_t size, const std::function<bool()>&)
{
    if (Console::IsConsole(fd))
        return Console::WriteWide(fd, data, size) ? std::ptrdiff_t(size) : -1;
    const int written = ::_write(fd, data, unsigned(std::min<std::size_t>(size, 4096)));
    return written < 0 ? -1 : written;
}

} // namespace ReportLineOutput
