/*
 * Compact makes one pass over a batch: each add's position is noted by id in TBatchFolding, and a
 * later held or begun change to an id added in the same batch is copied into that add. A done or
 * settle for such an id marks both the add and the change to be left out. Marks and settles lose
 * only the ids added in the batch. Apply then erases what was marked, along with marks and settles
 * whose lists became empty, and the other ops keep their order.
 */
#include "delivery/JournalOp.h"

#include <algorithm>
#include <unordered_map>

namespace JournalOp {
namespace {

// The adds of a batch by id, and the operations left out of it.
class TBatchFolding {
public:
    explicit TBatchFolding(std::vector<TJournalOp>& batch)
        : FBatch(batch)
        , FLeftOut(batch.size(), false)
    {
    }

    // An add of an event (TAddEvent) or a message (TAddMessage) at `index`.
    void NoteAdd(TId id, std::size_t index) { FAdds.emplace(id, index); }
    template <class TAdd>
    bool AddedHere(TId id) const
    {
        const auto found = FAdds.find(id);
        // The kind is checked as well as the id, so a change to an event never folds into a
        // message's add with the same id, or the reverse.
        return found != FAdds.end() && std::holds_alternative<TAdd>(FBatch[found->second]);
    }

    // The add of `id` in this batch (AddedHere), unless it has been removed again within it.
    template <class TAdd>
    TAdd* LiveAdd(TId id)
    {
        const std::size_t index = FAdds.at(id);
        // Null once a done or settle earlier in the batch has left the add out: the later change
        // then has nothing left to fold into.
        return FLeftOut[index] ? nullptr : &std::get<TAdd>(FBatch[index]);
    }
    void LeaveOutAdd(TId id) { FLeftOut[FAdds.at(id)] = true; }
    void LeaveOut(std::size_t index) { FLeftOut[index] = true; }

    // Removes what was left out, and the marks and settles that have no ids left.
    void Apply()
    {
        std::size_t index = 0;
        const auto leftOut = [&](const TJournalOp& op) {
            // FLeftOut holds positions taken before the erase, so the counter pairs each visited
            // op with its mark.
            if (FLeftOut[index++])
                return true;
            if (const auto* mark = std::get_if<TMarkBegun>(&op))
                return mark->Messages.empty();
            if (const auto* settle = std::get_if<TSettle>(&op))
                return settle->Messages.empty();
            return false;
        };
        FBatch.erase(std::remove_if(FBatch.begin(), FBatch.end(), leftOut), FBatch.end());
    }

private:
    std::vector<TJournalOp>& FBatch;
    std::vector<bool> FLeftOut;
    std::unordered_map<TId, std::size_t> FAdds;
};

} // namespace

// Example: [AddMessage 7, MarkBegun {7, 9} true, Settle {7}] becomes [AddMessage 9's mark only]:
// add 7 takes Begun, the mark keeps {9}, the settle drops add 7 and becomes empty, so both go.
void Compact(std::vector<TJournalOp>& batch)
{
    TBatchFolding folding(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        TJournalOp& op = batch[i];
        if (const auto* event = std::get_if<TAddEvent>(&op)) {
            folding.NoteAdd(event->Event.Id, i);
        } else if (const auto* message = std::get_if<TAddMessage>(&op)) {
            folding.NoteAdd(message->Message.Id, i);
        } else if (const auto* held = std::get_if<TEventHeld>(&op)) {
            if (!folding.AddedHere<TAddEvent>(held->Event))
                continue;
            if (auto* add = folding.LiveAdd<TAddEvent>(held->Event))
                add->Event.Held = true;
            // The held change is dropped even when the add is already left out.
            folding.LeaveOut(i);
        } else if (const auto* done = std::get_if<TEventDone>(&op)) {
            if (!folding.AddedHere<TAddEvent>(done->Event))
                continue;
            folding.LeaveOutAdd(done->Event);
            folding.LeaveOut(i);
        } else if (auto* mark = std::get_if<TMarkBegun>(&op)) {
            std::erase_if(mark->Messages, [&](TId id) {
                if (!folding.AddedHere<TAddMessage>(id))
                    return false;
                if (auto* add = folding.LiveAdd<TAddMessage>(id))
                    add->Message.Begun = mark->Begun;
                return true;
            });
        } else if (auto* settle = std::get_if<TSettle>(&op)) {
            std::erase_if(settle->Messages, [&](TId id) {
                if (!folding.AddedHere<TAddMessage>(id))
                    return false;
                folding.LeaveOutAdd(id);
                return true;
            });
        }
    }
    folding.Apply();
}

} // namespace JournalOp
