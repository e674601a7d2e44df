#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"

#include <QString>

#include <chrono>

// The SMS channel as event delivery sees it: one text for one number.
//
// Threads: called on the dispatch thread while the window may switch the channel on its own
// thread. It reports the outcome itself (a sent SMS when LogSmsRu is on, a failure or refusal as
// TstConErr) and never throws. The result says whether the message was taken.
class ISmsSender {
public:
    // `since`, `event`: see ITgSender.
    virtual bool SmsRuSend(const QString& Phone, const QString& Message, IClock::TTimePoint Since,
                           IJournal::TId Event = 0) = 0;

protected:
    ~ISmsSender() = default;
};
