#include "core/ReportLineOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace ReportLineOutput {

namespace {

constexpr int kPollMs = 100;

} // namespace

// A write into a pipe whose reader is gone raises SIGPIPE in the writing thread; blocked here, the
// write fails with EPIPE instead, whatever the rest of the process does with the signal.
void PrepareWritingThread()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::ptrdiff_t WriteSome(int fd, const char* data, std::size_t size, const std::function<bool()>& giveUp)
{
    for (;;) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0) {
            if (giveUp())
                return -1;
            continue;
        }
        // With room reported, a pipe takes PIPE_BUF bytes at once: the write does not block.
        const ssize_t written = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        return written;
    }
}

} // namespace ReportLineOutput
