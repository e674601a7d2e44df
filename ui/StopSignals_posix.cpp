#include "ui/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace {

// A signal handler may only write to a descriptor; the UI thread reads the other end. Set once
// before the handlers are installed and left open until the process ends.
int gSignalWriteEnd = -1;

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(gSignalWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent)
    , FOnStop(std::move(onStop))
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;
    gSignalWriteEnd = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, readEnd = ends[0]] {
        unsigned char byte = 0;
        while (read(readEnd, &byte, 1) == 1) {
            if (FOnStop)
                FOnStop();
        }
    });

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

TStopSignals::~TStopSignals()
{
    // Back to the default: a signal after the window is gone ends the process as usual.
    for (const int signal : kStopSignals)
        std::signal(signal, SIG_DFL);
}
