/*
 * Serves a local Bot API over a TFakeHttpServer. The handler matches the path, builds a TRequest
 * from the body and fields, and for authorised sendMessage and sendPhoto asks RetryAfter whether a
 * flood limit is broken. A refused send gets 429 without reaching the observer; other requests go
 * to the observer and then to Answer. FLock guards the counters and arrival queues, since the
 * handler may run on several threads at once.
 */
#include "tests/fakes/StandInBotApi.h"

#include "tests/fakes/FakeHttpServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <thread>

namespace {

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray Ok(const QJsonValue& result)
{
    return Json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}});
}

QByteArray Refusal(int code, const QString& description)
{
    return Json(QJsonObject{{QStringLiteral("ok"), false},
                            {QStringLiteral("error_code"), code},
                            {QStringLiteral("description"), description}});
}

QJsonObject Params(const TFakeHttpServer::TRequest& in)
{
    QJsonObject params;
    // Form or multipart fields are inserted after the JSON body, so a field overrides a JSON
    // member of the same name.
    if (in.ContentType.startsWith(QLatin1String("application/json")))
        params = QJsonDocument::fromJson(in.Body).object();
    for (const auto& [name, value] : in.Fields)
        params.insert(name, value);
    return params;
}

} // namespace

struct TStandInBotApi::TAnswer {
    int Status = 200;
    QByteArray Body;
};

TStandInBotApi::TStandInBotApi(const QString& token, TObserver observer)
    : TStandInBotApi(token, std::move(observer), TBehaviour())
{
}

TStandInBotApi::TStandInBotApi(const QString& token, TObserver observer, TBehaviour behaviour)
    : FToken(token)
    , FObserver(std::move(observer))
    , FBehaviour(behaviour)
{
    FServer = std::make_unique<TFakeHttpServer>([this](const TFakeHttpServer::TRequest& in) {
        // The token part may be empty and the method must be letters only. Any other path gets a
        // 404 before the observer, the limits and the delay.
        static const QRegularExpression route(QStringLiteral("^/bot([^/]*)/([A-Za-z]+)$"));
        const QRegularExpressionMatch match = route.match(in.Path);
        if (!match.hasMatch())
            return TFakeHttpServer::TResponse{404, Refusal(404, QStringLiteral("Not Found"))};
        TRequest request;
        request.Method = match.captured(2);
        request.Params = Params(in);
        if (!in.Files.empty())
            request.FileSize = in.Files.begin()->second.second.size();
        // A wrong token still reaches the observer and is refused with 401 in Answer. Unauthorised
        // sends are never counted against the limits.
        request.Authorised = match.captured(1) == FToken;
        const bool send =
            request.Method == QLatin1String("sendMessage") || request.Method == QLatin1String("sendPhoto");
        TAnswer answer;
        if (const int wait =
                send && request.Authorised
                    ? RetryAfter(request.Params.value(QLatin1String("chat_id")).toVariant().toLongLong())
                    : 0;
            wait > 0) {
            QJsonObject refusal =
                QJsonDocument::fromJson(
                    Refusal(429, QStringLiteral("Too Many Requests: retry after %1").arg(wait)))
                    .object();
            refusal.insert(QStringLiteral("parameters"), QJsonObject{{QStringLiteral("retry_after"), wait}});
            answer = {429, Json(refusal)};
        } else {
            FObserver(request);
            answer = Answer(request);
        }
        if (FBehaviour.AnswerDelay.count() > 0)
            std::this_thread::sleep_for(FBehaviour.AnswerDelay);
        return TFakeHttpServer::TResponse{answer.Status, answer.Body};
    });
}

// Stops the server first, so no handler thread still uses the members while they are destroyed.
TStandInBotApi::~TStandInBotApi() { FServer.reset(); }

std::size_t TStandInBotApi::TooManyRequests() const
{
    std::lock_guard lock(FLock);
    return FTooManyRequests;
}

namespace {

using TArrivals = std::deque<std::chrono::steady_clock::time_point>;

// Seconds until one more arrival fits the limit (at least 1), or 0 when it fits now.
int WaitFor(TArrivals& arrivals, const TStandInBotApi::TLimit& limit,
            std::chrono::steady_clock::time_point now)
{
    // Arrivals a full Window old or older no longer count. A Count of zero or less turns the limit
    // off.
    while (!arrivals.empty() && now - arrivals.front() >= limit.Window)
        arrivals.pop_front();
    if (limit.Count <= 0 || arrivals.size() < std::size_t(limit.Count))
        return 0;
    // Example: with Count 3 and Window 3000 ms, arrivals at 0, 500 and 1000 ms and now at 1200 ms
    // leave three arrivals in the window. That fills the limit, so left is 1800 ms, which rounds
    // up to 2 s.
    const auto left = arrivals.front() + limit.Window - now;
    return int(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(left).count()));
}

} // namespace

int TStandInBotApi::RetryAfter(qint64 chatId)
{
    if (!FBehaviour.Limits)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FLock);
    TArrivals& chat = FChatArrivals[chatId];
    // Negative chat ids use the group limit and all others the private one. A missing or
    // non-numeric chat_id reads as chat 0.
    const TLimit& chatLimit = chatId < 0 ? FBehaviour.Limits->GroupChat : FBehaviour.Limits->PrivateChat;
    // The larger of the two waits is answered. A refused send enters neither queue, so only sends
    // that are taken use up the limits.
    const int wait =
        std::max(WaitFor(FBotArrivals, FBehaviour.Limits->Bot, now), WaitFor(chat, chatLimit, now));
    if (wait > 0) {
        ++FTooManyRequests;
        return wait;
    }
    FBotArrivals.push_back(now);
    chat.push_back(now);
    return 0;
}

QString TStandInBotApi::BaseUrl() const { return FServer->BaseUrl(); }

TStandInBotApi::TAnswer TStandInBotApi::Answer(const TRequest& request)
{
    // This is checked before the method, so a wrong token gets 401 even for an unknown method.
    if (!request.Authorised)
        return {401, Refusal(401, QStringLiteral("Unauthorized"))};
    const QString& method = request.Method;
    if (method == QLatin1String("getMe"))
        return {200, Ok(QJsonObject{{QStringLiteral("id"), kBotId},
                                    {QStringLiteral("is_bot"), true},
                                    {QStringLiteral("first_name"), QStringLiteral("Kestrava stand-in")},
                                    {QStringLiteral("username"), QString::fromLatin1(kBotUsername)}})};
    if (method == QLatin1String("getUpdates"))
        return {200, Ok(QJsonArray())};
    if (method == QLatin1String("setMyCommands") || method == QLatin1String("deleteMyCommands") ||
        method == QLatin1String("answerCallbackQuery"))
        return {200, Ok(true)};
    if (method == QLatin1String("sendMessage") || method == QLatin1String("sendPhoto")) {
        const QJsonValue chatId = request.Params.value(QLatin1String("chat_id"));
        if (chatId.isUndefined())
            return {400, Refusal(400, QStringLiteral("Bad Request: chat_id is empty"))};
        // Only sendMessage needs text; sendPhoto passes with chat_id alone.
        if (method == QLatin1String("sendMessage") &&
            request.Params.value(QLatin1String("text")).toString().isEmpty())
            return {400, Refusal(400, QStringLiteral("Bad Request: message text is empty"))};
        qint64 messageId = 0;
        {
            // Ids come from one counter under FLock because several server threads may answer
            // sends at once. They start at 1 and rise by one per send.
            std::lock_guard lock(FLock);
            messageId = FNextMessageId++;
        }
        // chat.id echoes chat_id as it was received, so a form field comes back as a string. date
        // is the real current time.
        QJsonObject sent{{QStringLiteral("message_id"), messageId},
                         {QStringLiteral("date"), QDateTime::currentSecsSinceEpoch()},
                         {QStringLiteral("chat"), QJsonObject{{QStringLiteral("id"), chatId}}}};
        for (const char* echoed : {"text", "caption"})
            if (request.Params.contains(QLatin1String(echoed)))
                sent.insert(QLatin1String(echoed), request.Params.value(QLatin1String(echoed)));
        return {200, Ok(sent)};
    }
    return {404, Refusal(404, QStringLiteral("Not Found: method not found"))};
}
