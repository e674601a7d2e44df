#include "core/ReportLineOutput.h"

#include <algorithm>
#include <io.h>

namespace ReportLineOutput {

// Windows raises no signal for a pipe whose reader is gone: the write fails.
void PrepareWritingThread() {}

// The write blocks while a pipe's reader takes nothing: Windows has no wait for room in a pipe
// that `giveUp` could end.
std::ptrdiff_t WriteSome(int fd, const char* data, std::size_t size, const std::function<bool()>&)
{
    const int written = ::_write(fd, data, unsigned(std::min<std::size_t>(size, 4096)));
    return written < 0 ? -1 : written;
}

} // namespace ReportLineOutput
