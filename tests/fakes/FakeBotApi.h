#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TFakeHttpServer;

// A Telegram Bot API on 127.0.0.1 for tests, demos and benchmarks. It answers
// <base>/bot<token>/<method> like Telegram does for the one token it knows (any other token gets
// 401 Unauthorized), hands out the updates a test queues (honouring offset and limit like
// Telegram: updates below the offset are confirmed and gone), and lets a test program the next
// answers of a method, for instance a refusal or a 429.
//
// Without an observer it records every request with its parameters for Requests and
// WaitForRequests. With one it keeps nothing: each request is passed to the observer and
// forgotten, so it can run for as long as a program polls it (pelorin_standins, the benchmarks).
//
//   TFakeBotApi api;
//   options.TelegramApiUrl = api.BaseUrl(); // the TDriverOptions of the driver under test
//   api.QueueUpdate("message", TFakeBotApi::Message(42, TFakeBotApi::User(42, "Иван"), "/help"));
//   api.WaitForRequests("sendMessage", 1);
//
//   TFakeBotApi standIn(token, [](const TFakeBotApi::TRequest& request) { ... });
class TFakeBotApi {
public:
    struct TRequest {
        QString Method;
        QString Token;
        bool Authorised = false; // the token was the known one
        QString ContentType;
        // The parameters: a JSON body as sent; form fields and the text parts of a multipart
        // body as strings.
        QJsonObject Params;
        // The file part of a multipart body (sendPhoto), if any.
        QString FileField;
        QString FileName;
        QByteArray FileData;
        std::chrono::steady_clock::time_point At;

        bool HasFile() const { return !FileField.isEmpty(); }
    };
    // Called on a server thread, possibly on several at once.
    using TObserver = std::function<void(const TRequest&)>;

    // Telegram's flood limits as the fake enforces them on sendMessage and sendPhoto: at most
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

    static constexpr qint64 kBotId = 7770001;
    static constexpr const char* kBotUsername = "kestrava_test_bot";
    static constexpr const char* kToken = "7770001:AAF-test_token";

    // Records the requests.
    explicit TFakeBotApi(const QString& token = QString::fromLatin1(kToken));
    // Passes the requests to `observer` and keeps none; no delay, no limits.
    TFakeBotApi(const QString& token, TObserver observer);
    TFakeBotApi(const QString& token, TObserver observer, TBehaviour behaviour);
    ~TFakeBotApi();

    TFakeBotApi(const TFakeBotApi&) = delete;
    TFakeBotApi& operator=(const TFakeBotApi&) = delete;

    QString BaseUrl() const; // http://127.0.0.1:<port>
    QString Token() const { return FToken; }

    // The network goes away (the port is closed: connections are refused) and comes back on
    // the same port.
    void Down();
    void Up();

    // Queues {"update_id": <next id>, <kind>: body}; returns the id.
    qint64 QueueUpdate(const QString& kind, const QJsonObject& body);

    // Builders for update bodies. `date` in seconds since the epoch; 0 stands for now.
    static QJsonObject User(qint64 id, const QString& firstName, const QString& lastName = QString(),
                            const QString& username = QString());
    static QJsonObject Message(qint64 chatId, const QJsonObject& from, const QString& text, qint64 date = 0);
    static QJsonObject CallbackQuery(const QString& id, const QJsonObject& from, const QString& data);
    static qint64 Now();

    // The next answers of `method`, in order, before the ordinary ones. `body` is sent as JSON,
    // `delay` after the request arrived.
    void QueueReply(const QString& method, int httpStatus, const QJsonObject& body,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The delayed answers go out now, those waiting and those to come: for a test that holds an
    // answer back until it has done what it tests.
    void ReleaseDelayed();
    // The next answer of `method` trickles out one byte per `interval`.
    void QueueDrip(const QString& method, const QJsonObject& body, std::chrono::milliseconds interval);
    // The same with any body: text that is no JSON, a huge answer.
    void QueueRawReply(const QString& method, int httpStatus, const QByteArray& body);
    // {"ok":false,"error_code":code,"description":description[,"parameters":{"retry_after":n}]}
    static QJsonObject Refusal(int code, const QString& description, int retryAfter = 0);

    std::vector<TRequest> Requests(const QString& method = QString()) const;
    // Waits until `method` has been requested `count` times in all; false on time-out.
    bool WaitForRequests(const QString& method, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void ClearRequests();
    // Requests refused with 429 for their rate so far.
    std::size_t TooManyRequests() const;

private:
    struct TReply {
        int Status = 200;
        QByteArray Body;
        std::chrono::milliseconds Delay{0};
        std::chrono::milliseconds Drip{0};
    };
    TReply Handle(TRequest request);
    TReply Answer(const TRequest& request);
    TReply DefaultAnswer(const TRequest& request);
    // Seconds to wait when a send breaks a limit, 0 when it is taken (and counted).
    int RetryAfter(qint64 chatId);
    void Record(TRequest request);

    const QString FToken;
    const TObserver FObserver;
    const TBehaviour FBehaviour;

    mutable std::mutex FLock; // guards the members below
    mutable std::condition_variable FChanged;
    std::vector<TRequest> FRequests;
    std::deque<QJsonObject> FUpdates;
    qint64 FNextUpdateId = 1000;
    qint64 FNextMessageId = 1;
    std::map<QString, std::deque<TReply>> FProgrammed;
    std::deque<std::chrono::steady_clock::time_point> FBotArrivals;
    std::map<qint64, std::deque<std::chrono::steady_clock::time_point>> FChatArrivals;
    std::size_t FTooManyRequests = 0;
    bool FClosing = false;        // ends delayed answers at destruction
    bool FDelaysReleased = false; // ReleaseDelayed

    std::unique_ptr<TFakeHttpServer> FServer; // last: stopped before the members it uses go
};
