#pragma once

#include <chrono>

// Threads that run detached because they may be stuck in a call that never comes back (a database
// that accepts connections and never answers). The process must not run its exit handlers while
// one of them is still inside a library: it would wake up among destroyed globals and crash after
// the work was done and saved. Process-wide on purpose: such threads outlive every owner.
namespace DetachedThreads {

void Started();
void Ended();
// True when every detached thread has ended before `limit` ran out.
bool WaitAllEnded(std::chrono::milliseconds limit);
// The end of main(): waits a little for detached threads, and leaves without the exit handlers
// when one is still stuck, so that a clean run still ends with `exitCode`.
int LeaveProcess(int exitCode, std::chrono::milliseconds limit);

} // namespace DetachedThreads
