#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// What the program has received and not yet settled, kept on disk so that neither a crash nor a
// stop loses it: events from when they are parsed until every message of theirs has been handed to
// an outbox, messages from then until they are settled (sent, refused, or given up and reported).
//
// Writes are queued and written in batches by one writer; a call returns at once unless it says
// that it waits. The writer keeps the order of the calls, so an event's "done" is never on disk
// before the messages handed over for it.
//
// Threads: every operation may be called from any thread, also concurrently.
class IJournal {
public:
    using TId = std::uint64_t; // 0: not journalled

    struct TEvent {
        TId Id = 0;
        QString Datagram;   // the text it came as (the log poller's events: their datagram form)
        QDateTime Received; // wall time, UTC
        bool FromLog = false;
        // Its extra recipients have been served; its subscribers and phones wait for the database.
        bool Held = false;
    };

    struct TMessage {
        TId Id = 0;
        QString Channel; // kChannelTelegram or kChannelSms
        QString Key;     // the recipient as the channel's outbox keys it
        QString Text;
        QString Note;    // carried to the reports only
        QDateTime Since; // when its event was received: its age counts from then
        // A request for it had been under way: the service may have it, so it is not sent again.
        bool Begun = false;
        // The event it was made for (0: none): a restart that dispatches an event again leaves
        // out the recipients whose message was already handed over.
        TId Event = 0;
    };

    static constexpr const char* kChannelTelegram = "tg";
    static constexpr const char* kChannelSms = "sms";

    virtual ~IJournal() = default;

    // Events and messages take their ids from one sequence, in the order of the calls.
    // AddEvent returns the event's id; Written(id) waits until it is on disk.
    virtual TId AddEvent(const QString& datagram, const QDateTime& received, bool fromLog) = 0;
    virtual void EventHeld(TId event) = 0;
    virtual void EventDone(TId event) = 0;

    // Messages, in the order they were handed to their outbox.
    virtual TId AddMessage(const TMessage& message) = 0;
    // Requests for these messages are about to go out. Waits until that is on disk, so that after
    // a crash a message the service may have is not sent a second time.
    virtual void Begin(const std::vector<TId>& messages) = 0;
    // The requests ended without reaching the service: the messages may be sent again.
    virtual void Unbegin(const std::vector<TId>& messages) = 0;
    virtual void Settle(const std::vector<TId>& messages) = 0;

    // Waits until everything queued up to and including `id` (any id this journal returned) is on
    // disk, or the journal has failed.
    virtual void Written(TId id) = 0;

    // `then` runs once everything queued up to and including `id` (0: nothing) is on disk, or the
    // journal has failed: so a caller hands on what depends on the disk without waiting for it.
    // The works run one at a time, in the order they were given, on the journal's own thread (a
    // journal without one may run them on the caller's); a work must not wait for the journal.
    virtual void AfterWritten(TId id, std::function<void()> then) = 0;
    // What a previous run left, oldest first; read once at start, before anything is added.
    virtual std::vector<TEvent> LeftEvents() = 0;
    virtual std::vector<TMessage> LeftMessages() = 0;
};
