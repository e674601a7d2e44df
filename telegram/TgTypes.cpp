/*
 * Turns Telegram's JSON into the plain structs the bot reads, and turns an HTTP response into a
 * TTgReply. Missing or mistyped fields fall back to 0 or an empty string through QJsonValue's
 * conversions. An update takes the first known kind key it carries, and only messages, channel
 * posts and callback queries are parsed further. A reply tells apart three cases: no response, a
 * body that is not a JSON object, and Telegram's own envelope.
 */
#include "telegram/TgTypes.h"

#include "delivery/HttpClient.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

std::optional<QString> OptionalString(const QJsonObject& json, const QString& key)
{
    // A missing key or a non-string such as "text": 5 gives nullopt, while an empty string stays a
    // present empty value.
    const QJsonValue value = json.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

TTgUser TTgUser::FromJson(const QJsonObject& json)
{
    TTgUser user;
    user.Id = json.value(QLatin1String("id")).toInteger();
    user.FirstName = json.value(QLatin1String("first_name")).toString();
    user.LastName = json.value(QLatin1String("last_name")).toString();
    user.Username = json.value(QLatin1String("username")).toString();
    return user;
}

TTgContact TTgContact::FromJson(const QJsonObject& json)
{
    TTgContact contact;
    contact.PhoneNumber = json.value(QLatin1String("phone_number")).toString();
    contact.FirstName = json.value(QLatin1String("first_name")).toString();
    contact.LastName = json.value(QLatin1String("last_name")).toString();
    contact.UserId = json.value(QLatin1String("user_id")).toInteger();
    return contact;
}

TTgMessage TTgMessage::FromJson(const QJsonObject& json)
{
    TTgMessage message;
    message.MessageId = json.value(QLatin1String("message_id")).toInteger();
    message.From = TTgUser::FromJson(json.value(QLatin1String("from")).toObject());
    // The chat id is nested under "chat"; without that object it is 0.
    message.ChatId = json.value(QLatin1String("chat")).toObject().value(QLatin1String("id")).toInteger();
    message.Date = json.value(QLatin1String("date")).toInteger();
    message.Text = OptionalString(json, QStringLiteral("text"));
    const QJsonValue contact = json.value(QLatin1String("contact"));
    if (contact.isObject())
        message.Contact = TTgContact::FromJson(contact.toObject());
    return message;
}

TTgCallbackQuery TTgCallbackQuery::FromJson(const QJsonObject& json)
{
    TTgCallbackQuery query;
    query.Id = json.value(QLatin1String("id")).toString();
    query.From = TTgUser::FromJson(json.value(QLatin1String("from")).toObject());
    query.Data = OptionalString(json, QStringLiteral("data"));
    return query;
}

std::optional<TTgUpdate> TTgUpdate::FromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QLatin1String("update_id"));
    // update_id must be a JSON number. Otherwise no update is returned, and the poller skips the
    // object without moving its offset.
    if (!id.isDouble())
        return std::nullopt;
    struct TKindKey {
        TKind Kind;
        const char* Key;
    };
    // Keys are tried in this order and the first one holding an object wins. With none present,
    // Kind stays Other but the update still carries its id.
    static const TKindKey kKinds[] = {
        {TKind::Message, "message"},
        {TKind::EditedMessage, "edited_message"},
        {TKind::ChannelPost, "channel_post"},
        {TKind::EditedChannelPost, "edited_channel_post"},
        {TKind::InlineQuery, "inline_query"},
        {TKind::ChosenInlineResult, "chosen_inline_result"},
        {TKind::CallbackQuery, "callback_query"},
    };
    TTgUpdate update;
    update.UpdateId = id.toInteger();
    for (const TKindKey& kind : kKinds) {
        const QJsonValue body = json.value(QLatin1String(kind.Key));
        if (!body.isObject())
            continue;
        update.Kind = kind.Kind;
        // Edited messages, channel-post edits and inline kinds set Kind only, and their bodies are
        // left unread.
        if (kind.Kind == TKind::Message || kind.Kind == TKind::ChannelPost)
            update.Message = TTgMessage::FromJson(body.toObject());
        else if (kind.Kind == TKind::CallbackQuery)
            update.CallbackQuery = TTgCallbackQuery::FromJson(body.toObject());
        break;
    }
    return update;
}

TTgReply TTgReply::FromHttp(const THttpResponse& response)
{
    TTgReply reply;
    reply.Responded = response.Responded;
    reply.HttpStatus = response.Status;
    // Ok stays false, and the reason comes from the transport failure.
    if (!response.Responded) {
        reply.Description = response.Failure;
        reply.MayHaveReached = response.MayHaveReached;
        reply.Aborted = response.Aborted;
        return reply;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.Body, &error);
    // A body that is not a JSON object, such as an HTML error page, gives "HTTP 502 Bad Gateway".
    // trimmed() drops the trailing space when the status text is empty, leaving "HTTP 502".
    if (!document.isObject()) {
        reply.Description =
            QStringLiteral("HTTP %1 %2").arg(response.Status).arg(response.StatusText).trimmed();
        return reply;
    }
    const QJsonObject json = document.object();
    // A missing "ok" reads as false.
    reply.Ok = json.value(QLatin1String("ok")).toBool();
    reply.ErrorCode = int(json.value(QLatin1String("error_code")).toInteger());
    reply.Description = json.value(QLatin1String("description")).toString();
    reply.RetryAfter = int(
        json.value(QLatin1String("parameters")).toObject().value(QLatin1String("retry_after")).toInteger());
    reply.Result = json.value(QLatin1String("result"));
    // A refusal without a description falls back to the HTTP status line.
    if (!reply.Ok && reply.Description.isEmpty())
        reply.Description =
            QStringLiteral("HTTP %1 %2").arg(response.Status).arg(response.StatusText).trimmed();
    return reply;
}

TTgReply TTgReply::NotSent(const QString& why)
{
    // Every flag stays false, so the reply reads as never having reached Telegram.
    TTgReply reply;
    reply.Description = why;
    return reply;
}
