#pragma once

#include <QString>

#include <optional>
#include <vector>

// Messages that someone "sends to the bot" by appending lines "chat_id|text" to a file, for the
// stand-ins: each ReadNew gives the complete lines added since the last one. A line still being
// written (no line break yet) waits for its end; a file that is not there yet, or was emptied and
// written anew, is read from its start.
//
// Threads: one thread at a time.
class TInboxFile {
public:
    struct TMessage {
        qint64 ChatId = 0;
        QString Text;

        bool operator==(const TMessage&) const = default;
    };
    struct TNews {
        std::vector<TMessage> Messages;
        std::vector<QString> Rejected; // lines that are not "chat_id|text"
    };

    explicit TInboxFile(QString path);

    TNews ReadNew();

    // "chat_id|text": a non-zero whole number, a bar, any text (bars included); blanks around
    // the number and a trailing CR are dropped.
    static std::optional<TMessage> ParseLine(const QString& line);

private:
    const QString FPath;
    qint64 FOffset = 0;
};
