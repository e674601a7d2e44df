#pragma once

#include "core/IStatusSink.h"

#include <QString>

#include <mutex>
#include <tuple>
#include <vector>

// Holds the reports of a part built with the driver until the owner has given its sink (Init), so
// that what the part says while the driver is created (a journal file moved aside) is not lost;
// then passes them on, and every later report at once.
//
// Threads: any.
class TDeferredReports final : public IStatusSink {
public:
    // `target` must outlive this sink.
    explicit TDeferredReports(const IStatusSink& target);

    void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const override;
    // The reports held so far go on, in order; later ones go on at once.
    void PassOn();

private:
    const IStatusSink& FTarget;
    mutable std::mutex FLock;
    bool FPassing = false;
    mutable std::vector<std::tuple<Tobj, TStatus, QString>> FHeld;
};
