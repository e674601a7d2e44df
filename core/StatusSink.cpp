/*
 * Forwards each report to the attached callback: the getters copy a callback under FLock, and the
 * Do methods call that copy only after the lock is released.
 */
#include "core/StatusSink.h"

#include <utility>

TLogState IStatusSink::AsLogState() const
{
    // The returned function holds this pointer, so it reports through this sink only while the
    // sink exists.
    return [this](Tobj obj, TStatus status, const QString& mess) { DoLogState(obj, status, mess); };
}

// By default channel figures are dropped, so a sink that shows none need not override this.
void IStatusSink::DoChannelFigures(Tobj, const TChannelFigures&) const {}

void TStatusSink::DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const
{
    // A copy taken under the lock, so a SetLogState made meanwhile cannot change the callback
    // while it runs.
    const TLogState sink = LogState();
    if (sink)
        sink(Obj, Status, Mess);
}

TLogState TStatusSink::LogState() const
{
    std::lock_guard lock(FLock);
    return FLogState;
}

void TStatusSink::SetLogState(TLogState value)
{
    std::lock_guard lock(FLock);
    FLogState = std::move(value);
}

void TStatusSink::DoChannelFigures(Tobj Channel, const TChannelFigures& Figures) const
{
    const TFiguresState sink = FiguresState();
    if (sink)
        sink(Channel, Figures);
}

TFiguresState TStatusSink::FiguresState() const
{
    std::lock_guard lock(FLock);
    return FFiguresState;
}

void TStatusSink::SetFiguresState(TFiguresState value)
{
    std::lock_guard lock(FLock);
    FFiguresState = std::move(value);
}
