/*
 * Records status reports under one mutex. The callback made by Sink appends each report and wakes
 * waiters, while Reports, Clear and WaitFor read or reset the same list.
 */
#pragma once

#include "core/BotTypes.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

// Collects status reports from any thread and lets a test wait for one.
class TReportRecorder {
public:
    struct TReport {
        Tobj Obj;
        TStatus Status;
        QString Mess;
        bool operator==(const TReport&) const = default;
    };

    TLogState Sink()
    {
        // The callback captures this, so the recorder must outlive every copy of the sink. The
        // lock is released before notify_all, so woken waiters can take it at once.
        return [this](Tobj obj, TStatus status, QString mess) {
            {
                std::lock_guard lock(FLock);
                FReports.push_back({obj, status, mess});
            }
            FChanged.notify_all();
        };
    }

    std::vector<TReport> Reports() const
    {
        std::lock_guard lock(FLock);
        return FReports;
    }

    void Clear()
    {
        std::lock_guard lock(FLock);
        FReports.clear();
    }

    // Waits until `count` reports satisfy `match`; false on time-out.
    bool WaitFor(const std::function<bool(const TReport&)>& match, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(FLock);
        // Each wake recounts every report, so with count 2 the wait ends only once two matching
        // reports are present. Clear does not notify, and on time-out the predicate's last value
        // is returned.
        return FChanged.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const TReport& report : FReports)
                found += match(report) ? 1 : 0;
            return found >= count;
        });
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TReport> FReports;
};

// A report as text in test failure messages.
inline void PrintTo(const TReportRecorder::TReport& report, std::ostream* out)
{
    *out << "{" << int(report.Obj) << ", " << int(report.Status) << ", \"" << report.Mess.toStdString()
         << "\"}";
}
