#pragma once

#include "core/Clock.h"
#include "core/IJournal.h"

#include <QString>

#include <cstdint>

// One message waiting for delivery.
struct TOutboxMessage {
    QString Key; // the recipient: messages with one key go out one at a time, in order
    QString Text;
    QString Note; // carried to the reports only
    IClock::TTimePoint Accepted;
    std::uint64_t Seq = 0;       // order of acceptance over all keys
    IJournal::TId JournalId = 0; // 0: not journalled
};
