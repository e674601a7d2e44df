#include "app/HeadlessStop.h"

#include <csignal>
#include <pthread.h>

namespace HeadlessStop {

namespace {

// SIGHUP (the terminal or the session went away) stops the program as cleanly as SIGTERM.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

// Blocked in every thread (threads inherit the mask), so the main thread alone takes them. A reader
// of standard output that goes away (| head, a restarted log collector) makes writes fail with
// EPIPE instead of ending the program.
void Intercept()
{
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void Wait()
{
    const sigset_t signals = StopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
}

} // namespace HeadlessStop
