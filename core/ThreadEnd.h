#pragma once

#include <functional>
#include <vector>

// The end of a thread the program started, for what is kept per thread elsewhere (a thread's
// database connection): the keeper asks to be told when the calling thread ends (AtEnd), and the
// TThreadEnd on the stack of the thread's function tells it as the function returns, on that
// thread, while everything the thread used still exists.
//
//     std::thread([this] {
//         TThreadEnd threadEnd; // first thing: it must outlive all else the thread does
//         Run();
//     });
//
// It stands in for thread_local objects with destructors, which the program must not have:
// mingw-w64 with POSIX threads (GCC bug 80816) runs those destructors after the thread's
// thread_local storage is freed, so every thread that had touched one crashed as it ended. What a
// TThreadEnd holds lives on the thread's stack; the only thread_local behind it is a plain pointer.
//
// Every thread the program starts holds one for its whole run. A thread without one (the main
// thread, a library's) is never told: what it keeps lasts until its keeper lets it go (for the
// database: TConnectionManager::ReleaseThisThread or Shutdown).
class TThreadEnd {
public:
    TThreadEnd();
    // Runs what was asked for, the latest first; a callback that throws is skipped.
    ~TThreadEnd();

    TThreadEnd(const TThreadEnd&) = delete;
    TThreadEnd& operator=(const TThreadEnd&) = delete;

    // `atEnd` runs on the calling thread when its TThreadEnd ends. False, and `atEnd` is dropped,
    // when the thread holds none.
    static bool AtEnd(std::function<void()> atEnd);
    // Whether the calling thread holds one.
    static bool Held();

private:
    // The thread's first; a TThreadEnd made while another is held changes nothing, so that the end
    // it marks is always the end of the thread's run.
    bool FOuter = false;
    std::vector<std::function<void()>> FAtEnd;
};
