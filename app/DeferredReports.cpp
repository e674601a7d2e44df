/*
 * Holds status reports in a mutex-guarded list until PassOn, then forwards the held ones in order
 * and every later report straight to the target sink.
 */
#include "app/DeferredReports.h"

#include <utility>

TDeferredReports::TDeferredReports(const IStatusSink& target)
    : FTarget(target)
{
}

void TDeferredReports::DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const
{
    {
        std::lock_guard lock(FLock);
        if (!FPassing) {
            FHeld.emplace_back(Obj, Status, Mess);
            return;
        }
    }
    // The target is called after the lock is released, so other reporters do not wait on it.
    FTarget.DoLogState(Obj, Status, Mess);
}

void TDeferredReports::PassOn()
{
    std::vector<std::tuple<Tobj, TStatus, QString>> held;
    {
        std::lock_guard lock(FLock);
        FPassing = true;
        held.swap(FHeld);
    }
    for (const auto& [obj, status, text] : held)
        FTarget.DoLogState(obj, status, text);
}
