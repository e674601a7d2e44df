#include "core/StatusSink.h"

#include <utility>

TLogState IStatusSink::AsLogState() const
{
    return [this](Tobj obj, TStatus status, const QString& mess) { DoLogState(obj, status, mess); };
}

void TStatusSink::DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const
{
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
