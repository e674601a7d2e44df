#pragma once

#include "core/IStatusSink.h"

#include <mutex>

// The owner's status callback: every report of every part goes through here to whoever attached
// a LogState, and every channel's figures to whoever attached a FiguresState. Reports made while none is
// attached are dropped; nothing is queued or kept.
//
// Threads: any thread reports; the callback is called on the reporting thread, outside the lock,
// so that a callback may itself take its time or report again.
class TStatusSink final : public IStatusSink {
public:
    void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const override;

    TLogState LogState() const;
    void SetLogState(TLogState value);

    void DoChannelFigures(Tobj Channel, const TChannelFigures& Figures) const override;
    TFiguresState FiguresState() const;
    void SetFiguresState(TFiguresState value);

private:
    mutable std::mutex FLock;
    TLogState FLogState;
    TFiguresState FFiguresState;
};
