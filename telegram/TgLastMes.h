#pragma once

#include <QtGlobal>

class IPhoneBook;
class IStatusSink;
class ITgReplySender;
class TConnectionManager;
class TSettings;

// The bot's recent-events command: the newest events of every employee the user is subscribed
// to, each as its own message formatted with the Telegram template and marked as archived.
//
// Runs on the bot's thread with a database connection of its own for the whole command.
class TTgLastMes {
public:
    // Every part must outlive the object.
    TTgLastMes(ITgReplySender& replies, const IPhoneBook& phoneBook, const IStatusSink& status,
               const TSettings& settings, const TConnectionManager& database);

    void TgLastMes(qint64 userId);

private:
    ITgReplySender& FReplies;
    const IPhoneBook& FPhoneBook;
    const IStatusSink& FStatus;
    const TSettings& FSettings;
    const TConnectionManager& FDatabase;
};
