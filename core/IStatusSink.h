#pragma once

#include "core/BotTypes.h"
#include "core/ChannelFigures.h"

#include <QString>

// Where a part reports its outcomes and errors (source, kind, text).
//
// Threads: DoLogState may be called from any thread at any time, also concurrently; it returns
// once the report has been handed on and never throws.
class IStatusSink {
public:
    virtual void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const = 0;
    // A channel's (TobjTg, TobjSmsru) figures changed; the newest figures replace the older ones,
    // so a receiver may skip any but the last. Any thread; the default drops them.
    virtual void DoChannelFigures(Tobj Channel, const TChannelFigures& Figures) const;

    // The sink as the callback form that the database parts and the bot take.
    TLogState AsLogState() const;

protected:
    ~IStatusSink() = default;
};
