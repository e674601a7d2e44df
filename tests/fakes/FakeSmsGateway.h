#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TFakeHttpServer;

// The SMS gateway on 127.0.0.1 for tests, demos and benchmarks: POST <base>/my/balance and
// <base>/sms/send, answered as the gateway does: the balance kBalance, every send accepted unless
// its number or text is empty, and a refusal for an api_id other than the known key (when one is
// given; without one every key is taken). A test can queue other answers (any body, any HTTP
// status) or make it stop answering (it accepts and stays silent until released).
//
// Without an observer it records every request with its form fields in the order sent, for
// Requests and WaitForRequests. With one it keeps nothing and passes each request to the observer.
//
//   TFakeSmsGateway gateway;
//   options.SmsApiUrl = gateway.BaseUrl(); // the TDriverOptions of the driver under test
//   gateway.QueueReply(200, R"({"status":"ERROR","status_code":200,"status_text":"Неправильный api_id"})");
//
//   TFakeSmsGateway standIn(key, [](const TFakeSmsGateway::TRequest& request) { ... });
class TFakeSmsGateway {
public:
    struct TRequest {
        QString Path;
        QString ContentType;
        std::vector<std::pair<QString, QString>> Fields; // in the order of the body
        QByteArray Body;
        bool Authorised = false; // api_id was the known key, or no key is known

        QString Field(const QString& name) const;
    };
    // Called on a server thread, possibly on several at once.
    using TObserver = std::function<void(const TRequest&)>;

    static constexpr const char* kBalance = "250.75";

    // Takes any key and records the requests.
    TFakeSmsGateway();
    // Takes only `key` and passes the requests to `observer`, keeping none.
    TFakeSmsGateway(const QString& key, TObserver observer);
    ~TFakeSmsGateway();

    TFakeSmsGateway(const TFakeSmsGateway&) = delete;
    TFakeSmsGateway& operator=(const TFakeSmsGateway&) = delete;

    QString BaseUrl() const; // http://127.0.0.1:<port>

    // The next answers to any request, in order, before the ordinary ones.
    void QueueReply(int httpStatus, const QByteArray& body);
    // While silent, requests are accepted and never answered (until SetSilent(false) or destruction).
    void SetSilent(bool silent);

    std::vector<TRequest> Requests() const;
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::pair<int, QByteArray> Answer(const TRequest& request);
    static std::pair<int, QByteArray> DefaultAnswer(const TRequest& request);

    const QString FKey; // empty: any key is taken
    const TObserver FObserver;

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<TRequest> FRequests;
    std::deque<std::pair<int, QByteArray>> FProgrammed;
    bool FSilent = false;
    bool FClosing = false;
    std::unique_ptr<TFakeHttpServer> FServer; // last: stopped before the members it uses go
};
