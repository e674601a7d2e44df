#pragma once

#include "core/IJournal.h"

#include <variant>
#include <vector>

// One change to the journal as TJournal queues it and TJournalFile writes it.
namespace JournalOp {

using TId = IJournal::TId;

struct TAddEvent {
    IJournal::TEvent Event;
};
struct TEventHeld {
    TId Event = 0;
};
struct TEventDone {
    TId Event = 0;
};
struct TAddMessage {
    IJournal::TMessage Message;
};
// Begin (true) and Unbegin (false).
struct TMarkBegun {
    std::vector<TId> Messages;
    bool Begun = false;
};
struct TSettle {
    std::vector<TId> Messages;
};

} // namespace JournalOp

using TJournalOp = std::variant<JournalOp::TAddEvent, JournalOp::TEventHeld, JournalOp::TEventDone,
                                JournalOp::TAddMessage, JournalOp::TMarkBegun, JournalOp::TSettle>;

namespace JournalOp {

// Folds the changes of a batch, written as one transaction, into fewer statements with the same
// file after the commit: an event or a message added in the batch takes its later "held" and
// "begun" into its insert, and one added and removed (done, settled) in the same batch is not
// written at all. The other changes keep their order.
void Compact(std::vector<TJournalOp>& batch);

} // namespace JournalOp
