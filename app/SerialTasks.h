#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One thread that runs the tasks handed to it, one after the other in the order given: work that
// must not hold up its caller (the start's database check) but must not overlap either.
class TSerialTasks {
public:
    // The thread is named `threadName` (see core/ThreadName.h).
    explicit TSerialTasks(std::string threadName);
    ~TSerialTasks(); // Close

    TSerialTasks(const TSerialTasks&) = delete;
    TSerialTasks& operator=(const TSerialTasks&) = delete;

    // Any thread; ignored after Close.
    void Post(std::function<void()> task);
    // Drops the tasks not begun and waits for the one under way (which should end promptly once
    // its owner has said it is stopping).
    void Close();
    // Waits until every task posted so far has run; for tests.
    void WaitIdle();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FTasks;
    bool FBusy = false;
    bool FClosed = false;
    std::thread FThread;
};
