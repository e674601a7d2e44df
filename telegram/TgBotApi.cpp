/*
 * Sends Bot API calls for one token: it builds the URL and the JSON or multipart body, runs them
 * through THttpClient and reads each response as a TTgReply. Every outcome that was not aborted
 * passes through Finish, and so reaches the after-request callback on the calling thread. Sends
 * answered with 429 get one more try after a bounded wait that Interrupt can cut. Interrupt also
 * aborts polls through FPollAbort, and once set it is never cleared.
 */
#include "telegram/TgBotApi.h"

#include "telegram/TgTextSplit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace {

QJsonValue ReplyMarkup(TTgKeyboard keyboard)
{
    switch (keyboard) {
    // Undefined tells SendMessage to leave reply_markup out, so Telegram keeps the keyboard it
    // shows.
    case TTgKeyboard::Keep: break;
    case TTgKeyboard::Remove: return QJsonObject{{QStringLiteral("remove_keyboard"), true}};
    case TTgKeyboard::RequestContact: {
        const QJsonObject button{{QStringLiteral("text"), QStringLiteral("Отправить контакт")},
                                 {QStringLiteral("request_contact"), true}};
        return QJsonObject{{QStringLiteral("keyboard"), QJsonArray{QJsonArray{button}}},
                           {QStringLiteral("resize_keyboard"), true}};
    }
    }
    // Reached for Keep and for any value outside the enum.
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace

TTgBotApi::TTgBotApi(const QString& baseUrl, const QString& token, TAfterRequest afterRequest,
                     TOptions options, const IClock& clock)
    : FBaseUrl(baseUrl)
    , FToken(token)
    , FAfterRequest(std::move(afterRequest))
    , FOptions(options)
    , FClock(clock)
    , FHttp(options.Timeouts)
{
}

QString TTgBotApi::MethodUrl(const QString& method) const
{
    // The token is one path segment: whatever it holds cannot reach another path or host.
    return FBaseUrl + QStringLiteral("/bot") + QString::fromLatin1(QUrl::toPercentEncoding(FToken, ":")) +
           QLatin1Char('/') + method;
}

TTgReply TTgBotApi::Finish(const QString& method, const THttpResponse& response)
{
    TTgReply reply = TTgReply::FromHttp(response);
    if (FAfterRequest)
        FAfterRequest(method, response, reply);
    return reply;
}

THttpRequest TTgBotApi::Request(const QString& method, const QJsonObject& params) const
{
    return THttpRequest::JsonPost(MethodUrl(method), QJsonDocument(params).toJson(QJsonDocument::Compact));
}

TTgReply TTgBotApi::Answer(const QString& method, const THttpResponse& response)
{
    // An aborted request says nothing about the network.
    if (response.Aborted)
        return TTgReply::FromHttp(response);
    return Finish(method, response);
}

TTgReply TTgBotApi::Call(const QString& method, const QJsonObject& params, THttpAborts aborts)
{
    // Only getUpdates passes an abort. Every other call runs until it is answered or its time-outs
    // expire.
    return Answer(method, FHttp.Execute(Request(method, params), aborts));
}

TTgReply TTgBotApi::GetUpdates(qint64 offset, int limit, int timeout, const QStringList& allowedUpdates,
                               bool interruptible)
{
    return Call(QStringLiteral("getUpdates"),
                QJsonObject{
                    {QStringLiteral("offset"), offset},
                    {QStringLiteral("limit"), limit},
                    {QStringLiteral("timeout"), timeout},
                    {QStringLiteral("allowed_updates"), QJsonArray::fromStringList(allowedUpdates)},
                },
                {interruptible ? &FPollAbort : nullptr});
}

TTgReply TTgBotApi::GetMe() { return Call(QStringLiteral("getMe"), QJsonObject{}); }

TTgReply TTgBotApi::SetMyCommands(const std::vector<TCommand>& commands)
{
    QJsonArray list;
    for (const auto& [command, description] : commands)
        list.append(
            QJsonObject{{QStringLiteral("command"), command}, {QStringLiteral("description"), description}});
    // An empty vector sends an empty "commands" array.
    return Call(QStringLiteral("setMyCommands"), QJsonObject{{QStringLiteral("commands"), list}});
}

TTgReply TTgBotApi::AnswerCallbackQuery(const QString& callbackQueryId)
{
    return Call(QStringLiteral("answerCallbackQuery"),
                QJsonObject{{QStringLiteral("callback_query_id"), callbackQueryId}});
}

TTgReply TTgBotApi::SendMessage(qint64 chatId, const QString& text, TTgKeyboard keyboard)
{
    QJsonObject params{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("text"), text}};
    const QJsonValue markup = ReplyMarkup(keyboard);
    if (!markup.isUndefined())
        params.insert(QStringLiteral("reply_markup"), markup);
    // The lambda reuses the same params, so a retry sends exactly the first body.
    return WithOneRetry([&] { return Call(QStringLiteral("sendMessage"), params); });
}

THttpRequest TTgBotApi::MessageRequest(qint64 chatId, const QString& text) const
{
    return Request(QStringLiteral("sendMessage"),
                   QJsonObject{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("text"), text}});
}

TTgReply TTgBotApi::MessageAnswer(const THttpResponse& response)
{
    return Answer(QStringLiteral("sendMessage"), response);
}

TTgReply TTgBotApi::SendMessageOnce(qint64 chatId, const QString& text, const THttpAbort* abort)
{
    // Takes the caller's abort, not FPollAbort, so Interrupt leaves the send to its answer.
    return MessageAnswer(FHttp.Execute(MessageRequest(chatId, text), {abort}));
}

TTgReply TTgBotApi::SendText(qint64 chatId, const QString& text, TTgKeyboard keyboard)
{
    const QStringList pieces = SplitTgText(text);
    // If SplitTgText yields no pieces, nothing is sent and this default reply is returned.
    TTgReply reply;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // Earlier pieces use Keep, so the keyboard changes only with the last piece.
        reply = SendMessage(chatId, pieces[i], last ? keyboard : TTgKeyboard::Keep);
        if (!reply.Ok)
            break;
    }
    return reply;
}

QString TTgBotApi::PhotoFileName(const QString& caption)
{
    // lastIndexOf gives -1 when a separator is absent, so with neither the whole caption is kept.
    // For example, "C:\cam/shot.jpg" gives "shot.jpg", and "dir/" gives an empty name and so
    // "photo".
    const qsizetype cut =
        std::max(caption.lastIndexOf(QLatin1Char('/')), caption.lastIndexOf(QLatin1Char('\\')));
    const QString name = caption.mid(cut + 1);
    return name.isEmpty() ? QStringLiteral("photo") : name;
}

TTgReply TTgBotApi::SendPhoto(qint64 chatId, const QString& caption, const QByteArray& photo)
{
    std::vector<THttpPart> parts{
        {QStringLiteral("chat_id"), QByteArray::number(chatId), QString()},
        {QStringLiteral("caption"), caption.toUtf8(), QString()},
        {QStringLiteral("photo"), photo, PhotoFileName(caption)},
    };
    const THttpRequest request = THttpRequest::MultipartPost(MethodUrl(QStringLiteral("sendPhoto")), parts);
    // The request is built once and reused by the retry. It goes through Finish directly, with no
    // abort, so every outcome reaches the callback.
    return WithOneRetry([&] { return Finish(QStringLiteral("sendPhoto"), FHttp.Execute(request)); });
}

TTgReply TTgBotApi::WithOneRetry(const std::function<TTgReply()>& send)
{
    TTgReply reply = send();
    if (!reply.TooManyRequests())
        return reply;
    // RetryAfter 0 or below still waits 1 s. A request for 120 s is cut to MaxRetryWait, 60 s by
    // default. The second answer is returned as it is, even another 429.
    const std::chrono::milliseconds asked = std::chrono::seconds(std::max(reply.RetryAfter, 1));
    if (!WaitBeforeRetry(std::min(asked, FOptions.MaxRetryWait)))
        return reply;
    return send();
}

bool TTgBotApi::WaitBeforeRetry(std::chrono::milliseconds wait)
{
    std::unique_lock lock(FWaitLock);
    // True only when the full wait ran out without Interrupt. Since FInterrupted is never reset,
    // every wait after an Interrupt returns false at once.
    return !FClock.WaitFor(FWaitEnded, lock, wait, [this] { return FInterrupted; });
}

void TTgBotApi::Interrupt()
{
    {
        std::lock_guard lock(FWaitLock);
        // The flag is set under FWaitLock before notify_all, so a waiter between its predicate
        // check and its wait cannot miss the wake-up.
        FInterrupted = true;
    }
    FPollAbort.Abort();
    FWaitEnded.notify_all();
}
