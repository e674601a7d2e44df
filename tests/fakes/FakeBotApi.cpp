/*
 * Serves a fake Telegram Bot API through TFakeHttpServer: each POST is parsed into a TRequest,
 * checked against the flood limits, answered from programmed replies or built-in defaults, and
 * recorded or handed to the observer. The handler runs on server threads, so the request log,
 * queued updates, programmed replies, arrival histories and id counters all sit under FLock.
 * FChanged wakes both tests waiting for requests and answers held back by a delay. Handle fixes
 * the order: a send over a limit gets 429 and never reaches the observer or Answer, and Answer
 * refuses an unknown token with 401 before it consults the programmed replies.
 */
#include "tests/fakes/FakeBotApi.h"

#include "tests/fakes/FakeHttpServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>

namespace {

using TArrivals = std::deque<std::chrono::steady_clock::time_point>;

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject OkResult(const QJsonValue& result)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

// Only these two methods are rate-limited and get the chat_id and text checks in DefaultAnswer.
bool IsSend(const QString& method)
{
    return method == QLatin1String("sendMessage") || method == QLatin1String("sendPhoto");
}

// Seconds until one more arrival fits the limit (at least 1), or 0 when it fits now.
int WaitFor(TArrivals& arrivals, const TFakeBotApi::TLimit& limit, std::chrono::steady_clock::time_point now)
{
    // Drops arrivals a whole Window old or older. For example, PrivateChat (3 per 3000 ms) with
    // arrivals at 0, 1000 and 2000 ms: at now=2500 none drop, three fill the limit and the wait is
    // ceil(500 ms) = 1 s; at now=3000 the first one drops and the send fits.
    while (!arrivals.empty() && now - arrivals.front() >= limit.Window)
        arrivals.pop_front();
    // A Count of zero or less means no limit.
    if (limit.Count <= 0 || arrivals.size() < std::size_t(limit.Count))
        return 0;
    const auto left = arrivals.front() + limit.Window - now;
    // Rounds up to whole seconds because retry_after is in seconds; the floor of 1 keeps a full
    // limit from reporting 0, which would read as "fits".
    return int(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(left).count()));
}

// The request as the Bot API sees it: <base>/bot<token>/<method> and its parameters.
std::optional<TFakeBotApi::TRequest> ParseRequest(const TFakeHttpServer::TRequest& in,
                                                  const QString& knownToken)
{
    // The token may be empty, but the method must be letters only; any other path yields nullopt
    // and the caller answers 404.
    static const QRegularExpression route(QStringLiteral("^/bot([^/]*)/([A-Za-z]+)$"));
    const QRegularExpressionMatch match = route.match(in.Path);
    if (!match.hasMatch())
        return std::nullopt;
    TFakeBotApi::TRequest request;
    request.Token = match.captured(1);
    request.Method = match.captured(2);
    request.Authorised = request.Token == knownToken;
    request.ContentType = in.ContentType;
    request.At = std::chrono::steady_clock::now();
    // A JSON body gives the starting parameters; form fields and multipart text fields are then
    // inserted over them, replacing JSON keys of the same name.
    if (in.ContentType.startsWith(QLatin1String("application/json")))
        request.Params = QJsonDocument::fromJson(in.Body).object();
    for (const auto& [name, value] : in.Fields)
        request.Params.insert(name, value);
    // Only one file part is kept, the first the Files container yields.
    if (!in.Files.empty()) {
        const auto& [field, file] = *in.Files.begin();
        request.FileField = field;
        request.FileName = file.first;
        request.FileData = file.second;
    }
    return request;
}

} // namespace

TFakeBotApi::TFakeBotApi(const QString& token)
    : TFakeBotApi(token, TObserver(), TBehaviour())
{
}

TFakeBotApi::TFakeBotApi(const QString& token, TObserver observer)
    : TFakeBotApi(token, std::move(observer), TBehaviour())
{
}

TFakeBotApi::TFakeBotApi(const QString& token, TObserver observer, TBehaviour behaviour)
    : FToken(token)
    , FObserver(std::move(observer))
    , FBehaviour(behaviour)
{
    FServer = std::make_unique<TFakeHttpServer>([this](const TFakeHttpServer::TRequest& in) {
        std::optional<TRequest> request = ParseRequest(in, FToken);
        // A path outside /bot<token>/<method> never reaches Handle, so it is neither recorded nor
        // counted against a limit.
        if (!request)
            return TFakeHttpServer::TResponse{404, Json(Refusal(404, QStringLiteral("Not Found")))};
        const TReply reply = Handle(std::move(*request));
        // A delayed answer blocks this server thread until the delay passes, ReleaseDelayed is
        // called or the destructor sets FClosing; the predicate lets a release that came before
        // the wait end it at once.
        if (reply.Delay.count() > 0) {
            std::unique_lock lock(FLock);
            FChanged.wait_for(lock, reply.Delay, [this] { return FClosing || FDelaysReleased; });
        }
        return TFakeHttpServer::TResponse{reply.Status, reply.Body, "application/json", reply.Drip};
    });
}

TFakeBotApi::~TFakeBotApi()
{
    {
        // FClosing is set under the lock, so a handler cannot miss it between checking its
        // predicate and starting to wait. Only then does FServer.reset() bring the server down,
        // while the members the handler touches still exist.
        std::lock_guard lock(FLock);
        FClosing = true;
    }
    FChanged.notify_all();
    FServer.reset();
}

QString TFakeBotApi::BaseUrl() const { return FServer->BaseUrl(); }

void TFakeBotApi::Down() { FServer->Down(); }

void TFakeBotApi::Up() { FServer->Up(); }

qint64 TFakeBotApi::Now() { return QDateTime::currentSecsSinceEpoch(); }

QJsonObject TFakeBotApi::User(qint64 id, const QString& firstName, const QString& lastName,
                              const QString& username)
{
    QJsonObject user{{QStringLiteral("id"), id},
                     {QStringLiteral("is_bot"), false},
                     {QStringLiteral("first_name"), firstName}};
    if (!lastName.isEmpty())
        user.insert(QStringLiteral("last_name"), lastName);
    if (!username.isEmpty())
        user.insert(QStringLiteral("username"), username);
    return user;
}

QJsonObject TFakeBotApi::Message(qint64 chatId, const QJsonObject& from, const QString& text, qint64 date)
{
    // A positive chat id gives a private chat; zero or a negative id gives a group.
    const QString type = chatId > 0 ? QStringLiteral("private") : QStringLiteral("group");
    QJsonObject message{
        {QStringLiteral("message_id"), 1},
        {QStringLiteral("date"), date == 0 ? Now() : date},
        {QStringLiteral("chat"), QJsonObject{{QStringLiteral("id"), chatId}, {QStringLiteral("type"), type}}},
        {QStringLiteral("text"), text},
    };
    if (!from.isEmpty())
        message.insert(QStringLiteral("from"), from);
    return message;
}

QJsonObject TFakeBotApi::CallbackQuery(const QString& id, const QJsonObject& from, const QString& data)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("from"), from},
                       {QStringLiteral("chat_instance"), QStringLiteral("1")},
                       {QStringLiteral("data"), data}};
}

QJsonObject TFakeBotApi::Refusal(int code, const QString& description, int retryAfter)
{
    QJsonObject body{{QStringLiteral("ok"), false},
                     {QStringLiteral("error_code"), code},
                     {QStringLiteral("description"), description}};
    if (retryAfter > 0)
        body.insert(QStringLiteral("parameters"), QJsonObject{{QStringLiteral("retry_after"), retryAfter}});
    return body;
}

qint64 TFakeBotApi::QueueUpdate(const QString& kind, const QJsonObject& body)
{
    std::lock_guard lock(FLock);
    // Ids start at 1000 and rise by one per update, so the returned id plus one, sent as the
    // getUpdates offset, confirms this update.
    const qint64 id = FNextUpdateId++;
    FUpdates.push_back(QJsonObject{{QStringLiteral("update_id"), id}, {kind, body}});
    return id;
}

void TFakeBotApi::QueueRawReply(const QString& method, int httpStatus, const QByteArray& body)
{
    std::lock_guard lock(FLock);
    FProgrammed[method].push_back({httpStatus, body, std::chrono::milliseconds(0)});
}

void TFakeBotApi::QueueReply(const QString& method, int httpStatus, const QJsonObject& body,
                             std::chrono::milliseconds delay)
{
    std::lock_guard lock(FLock);
    FProgrammed[method].push_back({httpStatus, Json(body), delay});
}

void TFakeBotApi::ReleaseDelayed()
{
    {
        std::lock_guard lock(FLock);
        FDelaysReleased = true;
    }
    FChanged.notify_all();
}

void TFakeBotApi::QueueDrip(const QString& method, const QJsonObject& body,
                            std::chrono::milliseconds interval)
{
    std::lock_guard lock(FLock);
    FProgrammed[method].push_back({200, Json(body), std::chrono::milliseconds(0), interval});
}

TFakeBotApi::TReply TFakeBotApi::Handle(TRequest request)
{
    // chat_id may arrive as a JSON number or, from a form, as a string; going through QVariant
    // turns both into a number. An absent or unparsable value gives 0.
    const qint64 chatId = request.Params.value(QLatin1String("chat_id")).toVariant().toLongLong();
    // Only authorised sends count toward the limits, so a bad token gets its 401 without using up
    // the rate.
    const int wait = IsSend(request.Method) && request.Authorised ? RetryAfter(chatId) : 0;
    TReply reply;
    if (wait > 0) {
        reply = {429,
                 Json(Refusal(429, QStringLiteral("Too Many Requests: retry after %1").arg(wait), wait))};
    } else {
        if (FObserver)
            FObserver(request);
        reply = Answer(request);
    }
    // Without an observer every request that reached Handle is recorded, including those answered
    // 429 or 401.
    if (!FObserver)
        Record(std::move(request));
    // AnswerDelay acts as a floor: with a programmed delay of 500 ms and AnswerDelay of 100 ms,
    // the answer waits 500 ms.
    reply.Delay = std::max(reply.Delay, FBehaviour.AnswerDelay);
    return reply;
}

int TFakeBotApi::RetryAfter(qint64 chatId)
{
    if (!FBehaviour.Limits)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FLock);
    // operator[] creates an empty history on a chat's first send.
    TArrivals& chat = FChatArrivals[chatId];
    // Negative chat ids use the group limit; zero and positive ids use the private limit.
    const TLimit& chatLimit = chatId < 0 ? FBehaviour.Limits->GroupChat : FBehaviour.Limits->PrivateChat;
    // The bot-wide and per-chat limits are checked together and the longer wait wins.
    const int wait =
        std::max(WaitFor(FBotArrivals, FBehaviour.Limits->Bot, now), WaitFor(chat, chatLimit, now));
    // A refused send is added to neither history, so refusals do not lengthen the window.
    if (wait > 0) {
        ++FTooManyRequests;
        return wait;
    }
    FBotArrivals.push_back(now);
    chat.push_back(now);
    return 0;
}

std::size_t TFakeBotApi::TooManyRequests() const
{
    std::lock_guard lock(FLock);
    return FTooManyRequests;
}

// The notify wakes WaitForRequests; delayed answers also wake, recheck their predicate and sleep
// again.
void TFakeBotApi::Record(TRequest request)
{
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(std::move(request));
    }
    FChanged.notify_all();
}

std::vector<TFakeBotApi::TRequest> TFakeBotApi::Requests(const QString& method) const
{
    std::lock_guard lock(FLock);
    std::vector<TRequest> selected;
    // An empty method selects every request. The results are copies, so they stay valid after the
    // lock is released.
    for (const TRequest& request : FRequests)
        if (method.isEmpty() || request.Method == method)
            selected.push_back(request);
    return selected;
}

bool TFakeBotApi::WaitForRequests(const QString& method, std::size_t count,
                                  std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FLock);
    // The predicate counts the whole log, so requests recorded before the call count too. With an
    // observer nothing is recorded, so only a count of 0 succeeds.
    return FChanged.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const TRequest& request : FRequests)
            seen += request.Method == method ? 1 : 0;
        return seen >= count;
    });
}

// Clears only the log; queued updates, programmed replies and rate histories stay.
void TFakeBotApi::ClearRequests()
{
    std::lock_guard lock(FLock);
    FRequests.clear();
}

TFakeBotApi::TReply TFakeBotApi::Answer(const TRequest& request)
{
    // An unknown token is refused before the programmed queue is looked at, so the method's
    // programmed replies stay for an authorised request.
    if (!request.Authorised)
        return {401, Json(Refusal(401, QStringLiteral("Unauthorized")))};
    // DefaultAnswer also runs under this lock, which guards the FUpdates and FNextMessageId it
    // changes.
    std::lock_guard lock(FLock);
    auto programmed = FProgrammed.find(request.Method);
    // Programmed replies are used one per request, first in first out; once the queue is empty,
    // the default answers resume.
    if (programmed != FProgrammed.end() && !programmed->second.empty()) {
        TReply reply = programmed->second.front();
        programmed->second.pop_front();
        return reply;
    }
    return DefaultAnswer(request);
}

TFakeBotApi::TReply TFakeBotApi::DefaultAnswer(const TRequest& request)
{
    const QString& method = request.Method;
    const QJsonObject& params = request.Params;
    if (method == QLatin1String("getMe")) {
        QJsonObject me =
            User(kBotId, QStringLiteral("Kestrava"), QString(), QString::fromLatin1(kBotUsername));
        me.insert(QStringLiteral("is_bot"), true);
        return {200, Json(OkResult(me))};
    }
    if (method == QLatin1String("getUpdates")) {
        // Only JSON numbers are read here. Offset defaults to 0, which drops nothing, and limit
        // defaults to 100. For example, with 1000 to 1002 queued, offset 1002 removes 1000 and
        // 1001 for good.
        const qint64 offset = params.value(QLatin1String("offset")).toInteger();
        const qsizetype limit = params.value(QLatin1String("limit")).toInteger(100);
        while (!FUpdates.empty() && FUpdates.front().value(QLatin1String("update_id")).toInteger() < offset)
            FUpdates.pop_front();
        QJsonArray result;
        // Returned updates are not removed; they stay until a later offset passes them.
        for (const QJsonObject& update : FUpdates) {
            if (result.size() >= limit)
                break;
            result.append(update);
        }
        return {200, Json(OkResult(result))};
    }
    if (IsSend(method)) {
        const QJsonValue chatId = params.value(QLatin1String("chat_id"));
        // chat_id is only checked for presence, so any value passes.
        if (chatId.isUndefined())
            return {400, Json(Refusal(400, QStringLiteral("Bad Request: chat_id is empty")))};
        if (method == QLatin1String("sendMessage") &&
            params.value(QLatin1String("text")).toString().isEmpty())
            return {400, Json(Refusal(400, QStringLiteral("Bad Request: message text is empty")))};
        // Message ids count up from 1 across all chats. The chat id is echoed as sent, so a string
        // stays a string.
        QJsonObject sent{{QStringLiteral("message_id"), FNextMessageId++},
                         {QStringLiteral("date"), Now()},
                         {QStringLiteral("chat"), QJsonObject{{QStringLiteral("id"), chatId}}}};
        for (const char* echoed : {"text", "caption"})
            if (params.contains(QLatin1String(echoed)))
                sent.insert(QLatin1String(echoed), params.value(QLatin1String(echoed)));
        return {200, Json(OkResult(sent))};
    }
    // These methods only need a success flag, so they get result true.
    if (method == QLatin1String("setMyCommands") || method == QLatin1String("deleteMyCommands") ||
        method == QLatin1String("answerCallbackQuery"))
        return {200, Json(OkResult(true))};
    return {404, Json(Refusal(404, QStringLiteral("Not Found: method not found")))};
}
