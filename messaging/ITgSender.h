#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"

#include <QString>
#include <QtGlobal>

#include <chrono>

// The Telegram channel as event delivery sees it: one formatted event text for one chat.
//
// Threads: called on the dispatch thread while the window may start or stop the bot on its own
// thread; an implementation keeps what it sends with alive for the duration of the call.
// It reports the outcome itself (the sent message when LogTg is on, a failure as TstConErr) and
// never throws. The result says whether the message was taken: sent, or queued by a channel that
// delivers later.
class ITgSender {
public:
    // `phone` names the subscriber's phone in the report only; empty for an extra chat.
    // `since`: when the event was received; a message is given up at its maximum age counted
    // from then. `event`: the journal's entry of the event it is made for (0: none).
    virtual bool TgSendMes(qint64 ChatId, const QString& Phone, const QString& Text, IClock::TTimePoint Since,
                           IJournal::TId Event = 0) = 0;

protected:
    ~ITgSender() = default;
};
