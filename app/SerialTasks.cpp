/*
 * Runs posted tasks one at a time, in posting order, on one thread that it owns. Post queues a
 * task under FLock. Run takes the front task, sets FBusy and runs the task outside the lock, then
 * notifies so that WaitIdle can see an empty queue and an idle worker. Close marks the runner
 * closed, drops the queued tasks and joins the thread.
 */
#include "app/SerialTasks.h"

#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <utility>

TSerialTasks::TSerialTasks(std::string threadName)
    : FThread([this, threadName = std::move(threadName)] {
        SetCurrentThreadName(threadName.c_str());
        TThreadEnd threadEnd;
        Run();
    })
{
}

TSerialTasks::~TSerialTasks() { Close(); }

void TSerialTasks::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(FLock);
        if (FClosed)
            return;
        FTasks.push_back(std::move(task));
    }
    FChanged.notify_all();
}

void TSerialTasks::Close()
{
    {
        std::lock_guard lock(FLock);
        FClosed = true;
        FTasks.clear();
    }
    FChanged.notify_all();
    // Without this check, a task that closes its own runner would join its own thread, and that
    // join throws.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TSerialTasks::WaitIdle()
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FTasks.empty() && !FBusy; });
}

void TSerialTasks::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return !FTasks.empty() || FClosed; });
            // An empty queue here means the runner is closed, so the worker ends.
            if (FTasks.empty())
                return;
            task = std::move(FTasks.front());
            FTasks.pop_front();
            FBusy = true;
        }
        task();
        {
            std::lock_guard lock(FLock);
            FBusy = false;
        }
        FChanged.notify_all();
    }
}
