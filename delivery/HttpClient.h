#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

// Blocking HTTP(S) POST requests for the Telegram Bot API and the SMS gateway.
//
// Any thread may call Execute at any time. The client owns its libcurl handles: pairs of a multi
// handle (which keeps the connections) and an easy handle (a THttpMulti that carries one request
// at a time, so that both roads read an answer alike), each used by one request at a time,
// taken for a request and given back after it under a short lock. A thread gets the pair it used
// last when that one is free, so a thread's requests one after another reuse its connection, and
// a new thread gets a free pair with its connection; pairs are made only as requests overlap, kept
// for the client's life (up to a bound) and freed with it. Nothing is kept per thread, so a thread
// may end at any time. Proxies come from the usual
// environment variables (http_proxy, https_proxy, all_proxy, no_proxy), TLS is 1.2 or newer with
// the system's certificate store, redirects are not followed.

// One name=value pair of a form-encoded body, sent in the order given.
struct THttpFormField {
    QString Name;
    QString Value;
};

// One part of a multipart/form-data body; a part with a file name is sent as a file upload.
struct THttpPart {
    QString Name;
    QByteArray Data;
    QString FileName; // empty: a plain field
};

struct THttpRequest {
    enum class TBody { Form, Json, Multipart };

    QString Url;
    TBody Body = TBody::Form;
    std::vector<THttpFormField> Form; // Body == Form
    QByteArray Json;                  // Body == Json
    std::vector<THttpPart> Parts;     // Body == Multipart

    static THttpRequest FormPost(const QString& url, std::vector<THttpFormField> fields);
    static THttpRequest JsonPost(const QString& url, const QByteArray& json);
    static THttpRequest MultipartPost(const QString& url, std::vector<THttpPart> parts);
};

// What came back: either an HTTP response (any status) or no response and why.
struct THttpResponse {
    bool Responded = false; // an HTTP response arrived, whatever its status
    int Status = 0;
    QString StatusText; // the reason phrase of the status line, e.g. "Internal Server Error"
    QByteArray Body;
    QString Failure; // why no response arrived (refused, time-out, TLS ...); empty when Responded
    // No response, but the connection stood and the request went (at least partly) out: the
    // service may have acted on it. False when the failure came before anything was sent
    // (name resolution, connection refused, connect time-out, TLS handshake), also on a fresh
    // connection made after a kept-alive one died under the request; and false when the total
    // limit ended the request (Overran).
    bool MayHaveReached = false;
    // The total limit ended the request, however far it had got: a service that takes this long
    // counts as failing, and the request as one to try again like an unreachable one.
    bool Overran = false;
    bool Aborted = false; // ended by THttpAbort
    bool TooLarge =
        false; // an answer came but was longer than the client reads (16 MiB): not a network fault
};

struct THttpTimeouts {
    // Time to open the connection, TLS handshake included.
    std::chrono::milliseconds Connect{3000};
    // Once connected: the longest silence allowed while the request is sent and the answer read.
    std::chrono::milliseconds Response{3000};
    // Upper bound of the whole request, for an answer that keeps trickling in so that the
    // silence limit never strikes.
    std::chrono::milliseconds Total{30000};
};

// Ends requests under way from another thread, and every later one that carries it at once:
// a stop must not wait for a stalled or trickling service.
class THttpAbort {
public:
    void Abort() { FAborted.store(true, std::memory_order_relaxed); }
    bool Aborted() const { return FAborted.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> FAborted{false};
};

// The aborts a request listens to (any one of them ends it); null entries are ignored.
using THttpAborts = std::initializer_list<const THttpAbort*>;

class THttpClient {
public:
    explicit THttpClient(THttpTimeouts timeouts = {});
    // No request may be under way.
    ~THttpClient();

    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Runs the request on the calling thread and waits for its outcome; never throws. An abort
    // ends it within about 100 ms with Aborted set.
    THttpResponse Execute(const THttpRequest& request, THttpAborts aborts = {}) const;

    const THttpTimeouts& Timeouts() const { return FTimeouts; }

    // The handle pairs the client holds now, in use and free: at most the number of requests that
    // ran at once, and never more free ones than kMaxFreePairs.
    std::size_t Pairs() const;
    // Pairs given back beyond this many are freed rather than kept: more than the threads that
    // send through one client at once (the bot's polling and replies, the window's worker; the
    // outboxes carry their requests themselves, see THttpMulti).
    static constexpr std::size_t kMaxFreePairs = 16;

    // application/x-www-form-urlencoded: UTF-8, every byte but the unreserved ones percent-encoded.
    static QByteArray FormEncode(const std::vector<THttpFormField>& fields);

private:
    struct TPairs;

    const THttpTimeouts FTimeouts;
    const std::unique_ptr<TPairs> FPairs;
};
