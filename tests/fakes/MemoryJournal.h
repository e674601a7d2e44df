#pragma once

#include "core/IJournal.h"

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A journal in memory for the tests of the parts that write to it: every call is recorded in
// order, what is left (events not done, messages not settled) is kept as the file would keep it,
// and an earlier run's leftovers can be laid in. The "disk" can be held: Written then waits until
// it is released, and the works given to AfterWritten wait with it (they run on the thread that
// releases the disk, or at once on the caller's while the disk is free), so a test sees what waits
// for the disk.
//
// Threads: any.
class TMemoryJournal final : public IJournal {
public:
    struct TCall {
        std::string What; // "AddEvent", "EventHeld", "EventDone", "AddMessage", "Begin", ...
        std::vector<TId> Ids;
        bool operator==(const TCall&) const = default;
    };

    TId AddEvent(const QString& datagram, const QDateTime& received, bool fromLog) override
    {
        std::lock_guard lock(FLock);
        const TId id = FNextId++;
        FEvents[id] = TEvent{id, datagram, received, fromLog, false};
        FCalls.push_back({"AddEvent", {id}});
        return id;
    }
    void EventHeld(TId event) override
    {
        std::lock_guard lock(FLock);
        if (const auto found = FEvents.find(event); found != FEvents.end())
            found->second.Held = true;
        FCalls.push_back({"EventHeld", {event}});
    }
    void EventDone(TId event) override
    {
        std::lock_guard lock(FLock);
        FEvents.erase(event);
        FCalls.push_back({"EventDone", {event}});
    }
    TId AddMessage(const TMessage& message) override
    {
        std::lock_guard lock(FLock);
        const TId id = FNextId++;
        FMessages[id] = message;
        FMessages[id].Id = id;
        FCalls.push_back({"AddMessage", {id}});
        return id;
    }
    void Begin(const std::vector<TId>& messages) override { Mark("Begin", messages, true); }
    void Unbegin(const std::vector<TId>& messages) override { Mark("Unbegin", messages, false); }
    void Settle(const std::vector<TId>& messages) override
    {
        std::lock_guard lock(FLock);
        for (const TId id : messages)
            FMessages.erase(id);
        FCalls.push_back({"Settle", messages});
    }
    void Written(TId) override
    {
        std::unique_lock lock(FLock);
        ++FWrites;
        FDiskFree.wait(lock, [this] { return !FDiskHeld; });
    }
    void AfterWritten(TId, std::function<void()> then) override
    {
        {
            std::lock_guard lock(FLock);
            FAfter.push_back(std::move(then));
            if (FDiskHeld || FRunningAfter)
                return; // whoever runs them or frees the disk takes this one too
            FRunningAfter = true;
        }
        RunAfter();
    }
    std::vector<TEvent> LeftEvents() override
    {
        std::lock_guard lock(FLock);
        return std::exchange(FLeftEvents, {});
    }
    std::vector<TMessage> LeftMessages() override
    {
        std::lock_guard lock(FLock);
        return std::exchange(FLeftMessages, {});
    }

    // What an earlier run left; the ids given out go on after the highest of them.
    void Leave(std::vector<TEvent> events, std::vector<TMessage> messages)
    {
        std::lock_guard lock(FLock);
        for (const TEvent& event : events) {
            FEvents[event.Id] = event;
            FNextId = std::max(FNextId, event.Id + 1);
        }
        for (const TMessage& message : messages) {
            FMessages[message.Id] = message;
            FNextId = std::max(FNextId, message.Id + 1);
        }
        FLeftEvents = std::move(events);
        FLeftMessages = std::move(messages);
    }

    void HoldDisk(bool held)
    {
        bool run = false;
        {
            std::lock_guard lock(FLock);
            FDiskHeld = held;
            run = !held && !FRunningAfter && !FAfter.empty();
            FRunningAfter = FRunningAfter || run;
        }
        FDiskFree.notify_all();
        if (run)
            RunAfter();
    }

    std::vector<TCall> Calls() const
    {
        std::lock_guard lock(FLock);
        return FCalls;
    }
    // The calls named `what`, in order.
    std::vector<TCall> Calls(const std::string& what) const
    {
        std::vector<TCall> named;
        for (const TCall& call : Calls())
            if (call.What == what)
                named.push_back(call);
        return named;
    }
    std::size_t Writes() const
    {
        std::lock_guard lock(FLock);
        return FWrites;
    }
    std::map<TId, TEvent> Events() const
    {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    std::map<TId, TMessage> Messages() const
    {
        std::lock_guard lock(FLock);
        return FMessages;
    }

private:
    // Runs the works given so far, and those given meanwhile, until none is left or the disk is
    // held; one caller at a time does it, so they run in order.
    void RunAfter()
    {
        std::unique_lock lock(FLock);
        while (!FDiskHeld && !FAfter.empty()) {
            std::function<void()> work = std::move(FAfter.front());
            FAfter.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
        FRunningAfter = false;
    }
    void Mark(const char* what, const std::vector<TId>& messages, bool begun)
    {
        std::lock_guard lock(FLock);
        for (const TId id : messages)
            if (const auto found = FMessages.find(id); found != FMessages.end())
                found->second.Begun = begun;
        FCalls.push_back({what, messages});
    }

    mutable std::mutex FLock;
    std::condition_variable FDiskFree;
    TId FNextId = 1;
    std::vector<TCall> FCalls;
    std::map<TId, TEvent> FEvents;
    std::map<TId, TMessage> FMessages;
    std::vector<TEvent> FLeftEvents;
    std::vector<TMessage> FLeftMessages;
    std::size_t FWrites = 0;
    bool FDiskHeld = false;
    std::deque<std::function<void()>> FAfter;
    bool FRunningAfter = false;
};
