#pragma once

#include "core/BotTypes.h"

#include <QString>

// Where a part reports its outcomes and errors (source, kind, text).
//
// Threads: DoLogState may be called from any thread at any time, also concurrently; it returns
// once the report has been handed on and never throws.
class IStatusSink {
public:
    virtual void DoLogState(Tobj Obj, TStatus Status, const QString& Mess) const = 0;

    // The sink as the callback form that the database parts and the bot take.
    TLogState AsLogState() const;

protected:
    ~IStatusSink() = default;
};
