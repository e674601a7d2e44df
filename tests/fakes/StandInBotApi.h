#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class TFakeHttpServer;

// A Telegram Bot API on 127.0.0.1 for demos and benchmarks: it answers <base>/bot<token>/<method>
// the way Telegram does for the one token it knows (others get 401 Unauthorized), never has
// updates to hand out, and keeps nothing: each request is passed to the observer and forgotten,
// so it can run for as long as a program polls it. Tests that need to look back at requests or
// program answers use TFakeBotApi instead.
//
//   TStandInBotApi api(token, [](const TStandInBotApi::TRequest& request) { ... });
//   qputenv("PELORIN_TELEGRAM_API_URL", api.BaseUrl().toUtf8());
class TStandInBotApi {
public:
    struct TRequest {
        QString Method;
        QJsonObject Params;      // JSON body, or the form / multipart text fields as strings
        qsizetype FileSize = -1; // bytes of an uploaded file (sendPhoto), -1 without one
        bool Authorised = false; // the token was the known one
    };
    // Called on a server thread, possibly on several at once.
    using TObserver = std::function<void(const TRequest&)>;

    static constexpr qint64 kBotId = 7770002;
    static constexpr const char* kBotUsername = "kestrava_standin_bot";

    // Telegram's flood limits as the stand-in enforces them on sendMessage and sendPhoto: at most
    // Count requests in any Window, counted at arrival; beyond them it answers 429 with
    // retry_after, like Telegram, and the request is not taken (not passed to the observer).
    struct TLimit {
        int Count = 0;
        std::chrono::milliseconds Window{1000};
    };
    struct TLimits {
        TLimit Bot{30, std::chrono::milliseconds(1000)};
        TLimit PrivateChat{3, std::chrono::milliseconds(3000)};
        TLimit GroupChat{20, std::chrono::milliseconds(60000)};
    };
    struct TBehaviour {
        std::chrono::milliseconds AnswerDelay{0}; // every answer waits this long, like a distant service
        std::optional<TLimits> Limits;            // none: nothing is refused for its rate
    };

    TStandInBotApi(const QString& token, TObserver observer); // no delay, no limits
    TStandInBotApi(const QString& token, TObserver observer, TBehaviour behaviour);
    ~TStandInBotApi();

    TStandInBotApi(const TStandInBotApi&) = delete;
    TStandInBotApi& operator=(const TStandInBotApi&) = delete;

    QString BaseUrl() const; // http://127.0.0.1:<port>
    // Requests refused with 429 so far.
    std::size_t TooManyRequests() const;

private:
    struct TAnswer;
    TAnswer Answer(const TRequest& request);
    // Seconds to wait when the send breaks a limit, 0 when it is taken (and counted).
    int RetryAfter(qint64 chatId);

    const QString FToken;
    const TObserver FObserver;
    const TBehaviour FBehaviour;
    mutable std::mutex FLock; // guards the members below
    qint64 FNextMessageId = 1;
    std::deque<std::chrono::steady_clock::time_point> FBotArrivals;
    std::map<qint64, std::deque<std::chrono::steady_clock::time_point>> FChatArrivals;
    std::size_t FTooManyRequests = 0;
    std::unique_ptr<TFakeHttpServer> FServer; // last: stopped before the members it uses go
};
