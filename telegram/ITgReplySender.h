#pragma once

#include "telegram/TgTypes.h"

#include <QByteArray>
#include <QString>

// The bot's own answers, as the command handlers send them: a text (with or without a reply
// keyboard) or a photo, each returning what Telegram answered (TTgReply::NotSent when there is no
// running bot to send with). No status report is made here: the handler decides what to report.
//
// Threads: called on the bot's polling thread while the window may stop the bot; a stop waits for
// the handler under way, so its answers still go out. Never throws.
class ITgReplySender {
public:
    virtual TTgReply SendText(qint64 ChatId, const QString& Text, TTgKeyboard Keyboard) = 0;
    virtual TTgReply SendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo) = 0;

protected:
    ~ITgReplySender() = default;
};
