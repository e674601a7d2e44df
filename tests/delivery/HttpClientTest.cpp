#include "delivery/HttpClient.h"

#include "tests/fakes/FakeHttpServer.h"
#include "tests/fakes/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TFields = std::vector<std::pair<QString, QString>>;

TFakeHttpServer::TResponse Echo(const TFakeHttpServer::TRequest& request)
{
    return {200, request.Body, "text/plain"};
}

// The last request a server saw, handed from its thread to the test's under a lock.
class TLastRequest {
public:
    TFakeHttpServer::TResponse Keep(const TFakeHttpServer::TRequest& request)
    {
        std::lock_guard hold(FLock);
        FRequest = request;
        return Echo(request);
    }
    TFakeHttpServer::TRequest Get() const
    {
        std::lock_guard hold(FLock);
        return FRequest;
    }

private:
    mutable std::mutex FLock;
    TFakeHttpServer::TRequest FRequest;
};

TEST(HttpClient, FormFieldsArriveDecodedAndInOrder)
{
    TLastRequest last;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) { return last.Keep(request); });
    const std::vector<THttpFormField> fields{
        {QStringLiteral("api_id"), QStringLiteral("A1B2-c3")},
        {QStringLiteral("to"), QStringLiteral("+7 900 123-45-67")},
        {QStringLiteral("msg"), QStringLiteral("Вход: 100% a+b=c&d/e?f #g")},
        {QStringLiteral("json"), QStringLiteral("1")},
    };
    const THttpResponse response =
        THttpClient().Execute(THttpRequest::FormPost(server.BaseUrl() + QStringLiteral("/sms/send"), fields));

    ASSERT_TRUE(response.Responded) << response.Failure.toStdString();
    const TFakeHttpServer::TRequest seen = last.Get();
    EXPECT_EQ(seen.Path, QStringLiteral("/sms/send"));
    EXPECT_EQ(seen.ContentType, QStringLiteral("application/x-www-form-urlencoded"));
    const TFields expected{{QStringLiteral("api_id"), QStringLiteral("A1B2-c3")},
                           {QStringLiteral("to"), QStringLiteral("+7 900 123-45-67")},
                           {QStringLiteral("msg"), QStringLiteral("Вход: 100% a+b=c&d/e?f #g")},
                           {QStringLiteral("json"), QStringLiteral("1")}};
    EXPECT_EQ(seen.Fields, expected);
    // Only unreserved bytes travel unencoded; a "+" or a blank must not be mistaken for the other.
    EXPECT_FALSE(seen.Body.contains(' '));
    EXPECT_TRUE(seen.Body.contains("a%2Bb%3Dc%26d"));
}

TEST(HttpClient, JsonAndMultipartBodies)
{
    TLastRequest last;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) { return last.Keep(request); });
    const QByteArray json = QStringLiteral(R"({"chat_id":-1001234567890,"text":"Привет"})").toUtf8();
    ASSERT_TRUE(THttpClient().Execute(THttpRequest::JsonPost(server.BaseUrl() + "/j", json)).Responded);
    TFakeHttpServer::TRequest seen = last.Get();
    EXPECT_EQ(seen.ContentType, QStringLiteral("application/json"));
    EXPECT_EQ(seen.Body, json);

    const QByteArray photo("\xFF\xD8\x00\x01jpeg\x00tail", 14);
    const std::vector<THttpPart> parts{
        {QStringLiteral("chat_id"), QByteArray("42"), QString()},
        {QStringLiteral("caption"), QStringLiteral("Иванов Иван").toUtf8(), QString()},
        {QStringLiteral("photo"), photo, QStringLiteral("Иванов Иван")},
    };
    ASSERT_TRUE(THttpClient().Execute(THttpRequest::MultipartPost(server.BaseUrl() + "/m", parts)).Responded);
    seen = last.Get();
    EXPECT_TRUE(seen.ContentType.startsWith(QLatin1String("multipart/form-data")));
    const TFields fields{{QStringLiteral("caption"), QStringLiteral("Иванов Иван")},
                         {QStringLiteral("chat_id"), QStringLiteral("42")}};
    EXPECT_EQ(seen.Fields, fields); // the server lists text parts by name
    ASSERT_EQ(seen.Files.count(QStringLiteral("photo")), 1u);
    EXPECT_EQ(seen.Files[QStringLiteral("photo")].first, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(seen.Files[QStringLiteral("photo")].second, photo);
}

// Any HTTP status is a response; only a request that got no answer at all is not.
TEST(HttpClient, OutcomeTellsResponseFromNoResponse)
{
    TFakeHttpServer server([](const TFakeHttpServer::TRequest& request) -> TFakeHttpServer::TResponse {
        const int status = request.Path.mid(1).toInt();
        return {status, "body " + request.Path.toUtf8(), "text/plain"};
    });
    struct TCase {
        int Status;
        const char* StatusText;
    };
    const TCase cases[] = {
        {200, "OK"},
        {401, "Unauthorized"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
    };
    for (const TCase& c : cases) {
        const QString path = QStringLiteral("/%1").arg(c.Status);
        const THttpResponse response =
            THttpClient().Execute(THttpRequest::FormPost(server.BaseUrl() + path, {}));
        EXPECT_TRUE(response.Responded) << c.Status;
        EXPECT_EQ(response.Status, c.Status);
        EXPECT_EQ(response.StatusText, QString::fromLatin1(c.StatusText));
        EXPECT_EQ(response.Body, "body " + path.toUtf8());
        EXPECT_TRUE(response.Failure.isEmpty());
    }

    const QString url = server.BaseUrl() + QStringLiteral("/200");
    server.Down();
    const THttpResponse refused = THttpClient().Execute(THttpRequest::FormPost(url, {}));
    EXPECT_FALSE(refused.Responded);
    EXPECT_EQ(refused.Status, 0);
    EXPECT_FALSE(refused.Failure.isEmpty());
}

// A server that accepts and then stays silent ends the request after the response time-out,
// not after libcurl's defaults or never.
TEST(HttpClient, SilentServerEndsAfterResponseTimeout)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) {
        std::unique_lock hold(lock);
        released.wait_for(hold, 10s, [&] { return release; });
        return Echo(request);
    });
    THttpTimeouts timeouts;
    timeouts.Response = 400ms;
    const auto start = std::chrono::steady_clock::now();
    const THttpResponse response =
        THttpClient(timeouts).Execute(THttpRequest::FormPost(server.BaseUrl(), {}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();

    EXPECT_FALSE(response.Responded);
    EXPECT_TRUE(response.Failure.contains(QLatin1String("timed out"))) << response.Failure.toStdString();
    EXPECT_GE(elapsed, 350ms);
    EXPECT_LT(elapsed, 1500ms);
}

// An answer whose headers come at once and whose body then drips in, a byte now and then, never
// lets the silence limit strike: the total limit ends it, and the service counts as failing, the
// request as not taken (so that it is tried again), not as one that may have arrived.
TEST(HttpClient, DrippingAnswerEndsAtTheTotalLimit)
{
    TFakeHttpServer server([](const TFakeHttpServer::TRequest&) {
        return TFakeHttpServer::TResponse{200, QByteArray(200, 'x'), "application/json", 50ms};
    });
    THttpTimeouts timeouts;
    timeouts.Response = 400ms;
    timeouts.Total = 700ms;
    const auto start = std::chrono::steady_clock::now();
    const THttpResponse response =
        THttpClient(timeouts).Execute(THttpRequest::JsonPost(server.BaseUrl() + "/sendMessage", "{}"));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(response.Responded);
    EXPECT_TRUE(response.Overran);
    EXPECT_FALSE(response.MayHaveReached);
    EXPECT_TRUE(response.Failure.contains(QLatin1String("700 ms"))) << response.Failure.toStdString();
    EXPECT_GE(elapsed, 650ms);
    EXPECT_LT(elapsed, 3000ms);
}

TEST(HttpClient, OneThreadReusesItsConnection)
{
    std::set<int> clientPorts;
    std::mutex lock;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) {
        std::lock_guard hold(lock);
        clientPorts.insert(request.RemotePort);
        return Echo(request);
    });
    const THttpClient client;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(client.Execute(THttpRequest::FormPost(server.BaseUrl(), {})).Responded);
    std::lock_guard hold(lock);
    EXPECT_EQ(clientPorts.size(), 1u);
}

struct TReuseCase {
    const char* Name;
    THttpRequest Request;
    QString ContentType; // how the seen content type starts
    TFields Fields;
    bool File = false;
};

// A handle kept between requests carries nothing of one request into the next: not its body,
// headers, parts or answer, whatever kind of body came before.
TEST(HttpClient, OneHandleCarriesEachBodyKindCleanAfterAnother)
{
    TLastRequest last;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) {
        TFakeHttpServer::TResponse response = last.Keep(request);
        if (request.Path == QStringLiteral("/fail"))
            response.Status = 500;
        return response;
    });
    const QByteArray photo("\xFF\xD8\x00\x01jpeg\x00tail", 14);
    const QByteArray json = QStringLiteral(R"({"chat_id":7,"text":"Выход"})").toUtf8();
    const QString multipart = QStringLiteral("multipart/form-data");
    const std::vector<TReuseCase> cases{
        {"multipart with a file",
         THttpRequest::MultipartPost(server.BaseUrl() + "/m", {{QStringLiteral("chat_id"), "42", QString()},
                                                               {QStringLiteral("photo"), photo, "a.jpg"}}),
         multipart,
         {{QStringLiteral("chat_id"), QStringLiteral("42")}},
         true},
        {"form after multipart",
         THttpRequest::FormPost(server.BaseUrl() + "/f",
                                {{QStringLiteral("to"), QStringLiteral("+79001234567")}}),
         QStringLiteral("application/x-www-form-urlencoded"),
         {{QStringLiteral("to"), QStringLiteral("+79001234567")}}},
        {"json answered 500",
         THttpRequest::JsonPost(server.BaseUrl() + "/fail", "{}"),
         QStringLiteral("application/json"),
         {}},
        {"json after an error answer",
         THttpRequest::JsonPost(server.BaseUrl() + "/j", json),
         QStringLiteral("application/json"),
         {}},
        {"multipart without a file after json",
         THttpRequest::MultipartPost(server.BaseUrl() + "/m", {{QStringLiteral("text"), "ok", QString()}}),
         multipart,
         {{QStringLiteral("text"), QStringLiteral("ok")}}},
        {"form with no fields",
         THttpRequest::FormPost(server.BaseUrl() + "/f", {}),
         QStringLiteral("application/x-www-form-urlencoded"),
         {}},
    };
    const THttpClient client;
    for (const TReuseCase& c : cases) {
        const THttpResponse response = client.Execute(c.Request);
        ASSERT_TRUE(response.Responded) << c.Name << ": " << response.Failure.toStdString();
        const TFakeHttpServer::TRequest seen = last.Get();
        EXPECT_TRUE(seen.ContentType.startsWith(c.ContentType))
            << c.Name << ": " << seen.ContentType.toStdString();
        if (c.Request.Body == THttpRequest::TBody::Json)
            EXPECT_EQ(seen.Body, c.Request.Json) << c.Name;
        else
            EXPECT_EQ(seen.Fields, c.Fields) << c.Name;
        EXPECT_EQ(seen.Files.count(QStringLiteral("photo")), c.File ? 1u : 0u) << c.Name;
        EXPECT_EQ(response.Body, seen.Body) << c.Name << ": the answer is this request's echo only";
        const bool failed = seen.Path == QStringLiteral("/fail");
        EXPECT_EQ(response.Status, failed ? 500 : 200) << c.Name;
        EXPECT_EQ(response.StatusText,
                  failed ? QStringLiteral("Internal Server Error") : QStringLiteral("OK"))
            << c.Name;
    }
    EXPECT_EQ(client.Pairs(), 1u) << "every request went through the one handle";
}

// Run under tsan: one client used by many threads at once, each answer reaching its own caller.
TEST(HttpClient, ManyThreadsAtOnce)
{
    TFakeHttpServer server(&Echo);
    const THttpClient client;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const QString value = QStringLiteral("поток %1 запрос %2").arg(t).arg(i);
                const THttpResponse response =
                    client.Execute(THttpRequest::FormPost(server.BaseUrl(), {{QStringLiteral("v"), value}}));
                const QByteArray expected = THttpClient::FormEncode({{QStringLiteral("v"), value}});
                if (!response.Responded || response.Body != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// The client's handles outlive the threads that use them: threads that end one after another
// share one pair and its connection, whatever ends them.
TEST(HttpClient, ThreadsThatComeAndGoShareTheClientsPairs)
{
    std::mutex lock;
    std::set<int> clientPorts;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) {
        std::lock_guard hold(lock);
        clientPorts.insert(request.RemotePort);
        return Echo(request);
    });
    const THttpClient client;
    std::atomic<int> failed{0};
    for (int t = 0; t < 100; ++t) {
        std::thread([&] {
            for (int i = 0; i < 2; ++i)
                if (!client.Execute(THttpRequest::FormPost(server.BaseUrl(), {})).Responded)
                    ++failed;
        }).join();
        ASSERT_EQ(client.Pairs(), 1u);
    }
    EXPECT_EQ(failed, 0);
    std::lock_guard hold(lock);
    // The service drops a connection idle for a second, which a slow machine may reach now and then.
    EXPECT_LT(clientPorts.size(), 10u);
}

// Requests at once take a pair each; of those given back no more than kMaxFreePairs are kept.
TEST(HttpClient, NoMoreFreePairsThanTheBound)
{
    constexpr int kAtOnce = int(THttpClient::kMaxFreePairs) + 4;
    std::mutex lock;
    std::condition_variable arrived;
    int waiting = 0;
    TFakeHttpServer server([&](const TFakeHttpServer::TRequest& request) {
        // Every answer waits until all the requests are in, so they all run at once.
        std::unique_lock hold(lock);
        ++waiting;
        arrived.notify_all();
        arrived.wait_for(hold, 15s, [&] { return waiting >= kAtOnce; });
        return Echo(request);
    });
    THttpTimeouts timeouts;
    timeouts.Response = 20s; // room for a sanitizer build on a loaded machine to start them all
    const THttpClient client(timeouts);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t) {
        threads.emplace_back([&] {
            if (!client.Execute(THttpRequest::FormPost(server.BaseUrl(), {})).Responded)
                ++failed;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(client.Pairs(), THttpClient::kMaxFreePairs);
    std::lock_guard hold(lock);
    EXPECT_EQ(waiting, kAtOnce);
}

// The proxy of the environment carries the request; the target host is never contacted (it
// does not even resolve).
TEST(HttpClient, ProxyComesFromTheEnvironment)
{
    TLastRequest last;
    TFakeHttpServer proxy([&](const TFakeHttpServer::TRequest& request) {
        last.Keep(request);
        return TFakeHttpServer::TResponse{200, "via proxy", "text/plain"};
    });
    const TScopedEnv httpProxy("http_proxy", proxy.BaseUrl());
    const THttpResponse response = THttpClient().Execute(
        THttpRequest::FormPost(QStringLiteral("http://pelorin-target.invalid/sms/send"), {{"a", "b"}}));
    ASSERT_TRUE(response.Responded) << response.Failure.toStdString();
    EXPECT_EQ(response.Body, "via proxy");
    const TFakeHttpServer::TRequest seen = last.Get();
    EXPECT_EQ(seen.Path, QStringLiteral("http://pelorin-target.invalid/sms/send"));
    EXPECT_EQ(seen.Body, "a=b");
}

} // namespace
