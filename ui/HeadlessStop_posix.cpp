#include "ui/HeadlessStop.h"

#include <csignal>
#include <pthread.h>

namespace HeadlessStop {

namespace {

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

// Blocked in every thread (threads inherit the mask), so the main thread alone takes them.
void Intercept()
{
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
