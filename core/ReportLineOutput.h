#pragma once

#include <cstddef>
#include <functional>

// How each system writes the report lines of TReportLineWriter (core/ReportLineWriter) to its
// descriptor: one implementation per system (ReportLineOutput_posix.cpp: poll for room, at most
// PIPE_BUF bytes a write; ReportLineOutput_win.cpp: the C runtime's _write). Free of Qt.
namespace ReportLineOutput {

// Prepares the calling thread, the writer's own, for writing: on POSIX a write into a pipe whose
// reader is gone then fails with EPIPE instead of raising SIGPIPE.
void PrepareWritingThread();

// Writes some of the `size` bytes at `data` (size > 0) to `fd`: the number written, or -1 when the
// reader is gone or `giveUp` says so while the write waits for room.
std::ptrdiff_t WriteSome(int fd, const char* data, std::size_t size, const std::function<bool()>& giveUp);

} // namespace ReportLineOutput
