#include "delivery/JournalOp.h"
#include "delivery/JournalFile.h"
#include "tests/fakes/ManualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace JournalOp;

TJournalOp Event(TId id) { return TAddEvent{{id, QStringLiteral("e"), {}, false, false}}; }
TJournalOp Message(TId id)
{
    IJournal::TMessage message;
    message.Id = id;
    return TAddMessage{message};
}
TJournalOp Held(TId id) { return TEventHeld{id}; }
TJournalOp Done(TId id) { return TEventDone{id}; }
TJournalOp Begun(std::vector<TId> ids) { return TMarkBegun{std::move(ids), true}; }
TJournalOp Unbegun(std::vector<TId> ids) { return TMarkBegun{std::move(ids), false}; }
TJournalOp Settled(std::vector<TId> ids) { return TSettle{std::move(ids)}; }

std::string Ids(const std::vector<TId>& ids)
{
    std::string text;
    for (const TId id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// One line per operation, with what the file gets of it.
std::string Describe(const std::vector<TJournalOp>& batch)
{
    std::string text;
    for (const TJournalOp& op : batch) {
        if (const auto* event = std::get_if<TAddEvent>(&op))
            text += "event " + std::to_string(event->Event.Id) + (event->Event.Held ? " held" : "");
        else if (const auto* message = std::get_if<TAddMessage>(&op))
            text +=
                "message " + std::to_string(message->Message.Id) + (message->Message.Begun ? " begun" : "");
        else if (const auto* held = std::get_if<TEventHeld>(&op))
            text += "held " + std::to_string(held->Event);
        else if (const auto* done = std::get_if<TEventDone>(&op))
            text += "done " + std::to_string(done->Event);
        else if (const auto* mark = std::get_if<TMarkBegun>(&op))
            text += (mark->Begun ? "begun " : "unbegun ") + Ids(mark->Messages);
        else if (const auto* settle = std::get_if<TSettle>(&op))
            text += "settled " + Ids(settle->Messages);
        text += "; ";
    }
    return text;
}

// What a file leaves for the next run, every field of it.
std::string LeftIn(const QString& path)
{
    const TManualClock clock;
    TJournalFile file(path, clock, [](const QString&) {});
    std::string text;
    for (const IJournal::TEvent& e : file.TakeLeftEvents())
        text +=
            "event " + std::to_string(e.Id) + " " + e.Datagram.toStdString() + (e.Held ? " held" : "") + "; ";
    for (const IJournal::TMessage& m : file.TakeLeftMessages())
        text += "message " + std::to_string(m.Id) + " " + m.Text.toStdString() + " event " +
                std::to_string(m.Event) + (m.Begun ? " begun" : "") + "; ";
    return text;
}

// A random run of changes as callers make them: ids rising, marks and settles of messages added
// before, held and done of events added before, now and then of rows gone already.
std::vector<TJournalOp> RandomChanges(std::mt19937& random, int count)
{
    std::vector<TJournalOp> ops;
    std::vector<TId> events;
    std::vector<TId> messages;
    TId next = 1;
    const auto pick = [&](const std::vector<TId>& ids) { return ids[random() % ids.size()]; };
    while (int(ops.size()) < count) {
        switch (random() % 7) {
        case 0:
            events.push_back(next);
            ops.push_back(TAddEvent{{next, QStringLiteral("e%1").arg(next), {}, false, false}});
            ++next;
            break;
        case 1:
        case 2: {
            IJournal::TMessage message;
            message.Id = next++;
            message.Channel = IJournal::kChannelTelegram;
            message.Key = QStringLiteral("1");
            message.Text = QStringLiteral("m%1").arg(message.Id);
            message.Event = events.empty() ? 0 : events.back();
            messages.push_back(message.Id);
            ops.push_back(TAddMessage{message});
            break;
        }
        case 3:
            if (!events.empty())
                ops.push_back(random() % 2 ? Held(pick(events)) : Done(pick(events)));
            break;
        default:
            if (!messages.empty()) {
                std::vector<TId> ids{pick(messages), pick(messages)};
                const unsigned kind = random() % 3;
                ops.push_back(kind == 0 ? Begun(ids) : kind == 1 ? Unbegun(ids) : Settled(ids));
            }
            break;
        }
    }
    return ops;
}

struct TCompactCase {
    const char* Name;
    std::vector<TJournalOp> Batch;
    std::string Written;
};

} // namespace

// A batch is one transaction: what it leaves in the file is all that counts, so changes to rows
// added in the same batch go into their inserts, and rows added and removed in it are not written.
// Rows from earlier batches keep their own statements, in order.
TEST(JournalOpTest, ABatchIsFoldedIntoFewerStatementsThatLeaveTheSameRows)
{
    const std::vector<TCompactCase> cases = {
        {"a message added and begun", {Message(1), Begun({1})}, "message 1 begun; "},
        {"begun, then the request did not reach the service",
         {Message(1), Begun({1}), Unbegun({1})},
         "message 1; "},
        {"added, begun and settled", {Event(1), Message(2), Begun({2}), Settled({2}), Done(1)}, ""},
        {"an event held, another done",
         {Event(1), Event(2), Held(1), Message(3), Done(2)},
         "event 1 held; message 3; "},
        {"earlier rows keep their statements, in order",
         {Settled({5}), Message(10), Begun({6, 10, 7}), Held(4), Done(3), Unbegun({6}), Settled({10, 8})},
         "settled 5; begun 6,7; held 4; done 3; unbegun 6; settled 8; "},
        {"a settled message begun again later changes nothing",
         {Message(1), Settled({1}), Begun({1}), Event(2), Done(2), Held(2)},
         ""},
        {"nothing to fold", {Event(1), Begun({0}), Settled({0})}, "event 1; begun 0; settled 0; "},
    };
    for (TCompactCase c : cases) {
        Compact(c.Batch);
        EXPECT_EQ(Describe(c.Batch), c.Written) << c.Name;
    }
}

// The proof that counts: random runs of changes, written in random batches folded as the journal
// folds them, leave the same rows as the same changes written one transaction each.
TEST(JournalOpTest, FoldedBatchesLeaveWhatUnfoldedChangesLeave)
{
    const QTemporaryDir dir;
    const TManualClock clock;
    std::mt19937 random(20261214);
    for (int run = 0; run < 40; ++run) {
        const std::vector<TJournalOp> changes = RandomChanges(random, 60);
        const QString folded = dir.filePath(QStringLiteral("folded%1.sqlite").arg(run));
        const QString single = dir.filePath(QStringLiteral("single%1.sqlite").arg(run));
        {
            TJournalFile foldedFile(folded, clock, [](const QString&) {});
            TJournalFile singleFile(single, clock, [](const QString&) {});
            for (std::size_t i = 0; i < changes.size();) {
                const std::size_t end = std::min(changes.size(), i + 1 + random() % 12);
                std::vector<TJournalOp> batch(changes.begin() + i, changes.begin() + end);
                Compact(batch);
                ASSERT_TRUE(foldedFile.Write(batch, 1000));
                for (; i < end; ++i)
                    ASSERT_TRUE(singleFile.Write({changes[i]}, 1000));
            }
        }
        EXPECT_EQ(LeftIn(folded), LeftIn(single)) << "run " << run;
    }
}
