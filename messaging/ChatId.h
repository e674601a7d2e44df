#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Telegram chat ids as the settings and the phone rows write them.

// A phone row whose PhoneNumbers.Description holds this marker followed by a chat id is
// subscribed by that chat: the bot writes it, event delivery looks for it.
inline const QString kSubscriptionMarker = QStringLiteral("TgBot");

// "TgBot<id>": the marker of the chat's subscription.
QString SubscriptionMarker(qint64 chatId);

// A chat id as the settings and subscription markers write it: blanks in front, one sign, then
// decimal digits or a hexadecimal number after "$", "x" or "0x", and nothing else; nullopt when
// the text is not such a number or does not fit 64 bits.
std::optional<qint64> ParseChatId(const QString& text);
