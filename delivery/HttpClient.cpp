#include "delivery/HttpClient.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A reply beyond this size is refused rather than held in memory; Bot API and gateway replies are
// a few kilobytes.
constexpr qsizetype kMaxBody = 16 * 1024 * 1024;
// Longest single wait inside the transfer loop; curl wakes it earlier for its own timers and I/O.
// It is also how soon an abort is noticed.
constexpr int kMaxPollMs = 100;

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct TSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// State of one transfer shared with the libcurl callbacks.
struct TTransfer {
    TClock::time_point LastActivity = TClock::now();
    bool Connected = false;
    curl_off_t Downloaded = 0;
    curl_off_t Uploaded = 0;
    QByteArray Body;
    QString StatusText;
    bool TooLarge = false;
    std::vector<const THttpAbort*> Aborts;

    void Touch() { LastActivity = TClock::now(); }
    bool Aborted() const
    {
        return std::any_of(Aborts.begin(), Aborts.end(),
                           [](const THttpAbort* abort) { return abort->Aborted(); });
    }
};

// libcurl opens a socket for every fresh connection, also when a kept-alive one turns out dead
// under a request and it connects anew to send the request again: only what goes over the new
// connection counts from then on.
int OnFreshSocket(void* data, curl_socket_t, curlsocktype)
{
    static_cast<TTransfer*>(data)->Connected = false;
    return CURL_SOCKOPT_OK;
}

int OnConnected(void* data, char*, char*, int, int)
{
    auto* transfer = static_cast<TTransfer*>(data);
    transfer->Connected = true;
    transfer->Touch();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* transfer = static_cast<TTransfer*>(data);
    if (dlnow != transfer->Downloaded || ulnow != transfer->Uploaded) {
        transfer->Downloaded = dlnow;
        transfer->Uploaded = ulnow;
        transfer->Touch();
    }
    return transfer->Aborted() ? 1 : 0; // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// "HTTP/1.1 500 Internal Server Error" gives "Internal Server Error". Each status line starts a
// new response (after a 100 Continue, for instance), so the last one wins.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t length = size * count;
    transfer->Touch();
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        QByteArray reason;
        if (parts.size() > 2)
            reason = line.mid(parts[0].size() + 1 + parts[1].size() + 1).trimmed();
        transfer->StatusText = QString::fromUtf8(reason);
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t length = size * count;
    transfer->Touch();
    if (transfer->Body.size() + qsizetype(length) > kMaxBody) {
        transfer->TooLarge = true;
        return 0; // makes libcurl end the transfer with a write error
    }
    transfer->Body.append(data, qsizetype(length));
    return length;
}

void SetCommonOptions(CURL* easy, TTransfer& transfer, const THttpTimeouts& timeouts, char* errorBuffer)
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "KestravaPelorin/" PELORIN_VERSION);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.Connect.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnFreshSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

// A multi handle with one easy handle. The multi handle keeps the connection cache, so requests
// made one after another through the same pair reuse their connection. The easy handle is set up
// once, pointing at the pair's own transfer state and error buffer; a request sets only its URL,
// body and headers, and the state is made fresh for it.
struct TCurlPair {
    std::unique_ptr<CURLM, TMultiDeleter> Multi;
    std::unique_ptr<CURL, TEasyDeleter> Easy;
    std::thread::id LastThread; // the thread of the pair's last request
    TTransfer Transfer;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // "Expect:": a large body would otherwise wait a second for "100 Continue".
    std::unique_ptr<curl_slist, TSlistDeleter> MultipartHeaders;
    std::unique_ptr<curl_slist, TSlistDeleter> FormHeaders;
    std::unique_ptr<curl_slist, TSlistDeleter> JsonHeaders;

    explicit TCurlPair(const THttpTimeouts& timeouts)
    {
        InitCurlOnce();
        Multi.reset(curl_multi_init());
        Easy.reset(curl_easy_init());
        MultipartHeaders.reset(curl_slist_append(nullptr, "Expect:"));
        FormHeaders.reset(HeadersWith("Content-Type: application/x-www-form-urlencoded"));
        JsonHeaders.reset(HeadersWith("Content-Type: application/json"));
        if (Easy)
            SetCommonOptions(Easy.get(), Transfer, timeouts, ErrorBuffer);
    }
    TCurlPair(const TCurlPair&) = delete;
    TCurlPair& operator=(const TCurlPair&) = delete;

    bool Valid() const { return Multi && Easy && MultipartHeaders && FormHeaders && JsonHeaders; }

    const curl_slist* HeadersOf(THttpRequest::TBody body) const
    {
        switch (body) {
        case THttpRequest::TBody::Form: return FormHeaders.get();
        case THttpRequest::TBody::Json: return JsonHeaders.get();
        case THttpRequest::TBody::Multipart: break;
        }
        return MultipartHeaders.get();
    }

    // A fresh state for the next request, at the address the callbacks know.
    void Prepare(const std::vector<const THttpAbort*>& aborts)
    {
        Transfer = TTransfer{};
        Transfer.Aborts = aborts;
        ErrorBuffer[0] = '\0';
    }

    // Nothing may point at a request's buffers once it has ended.
    void Forget()
    {
        curl_easy_setopt(Easy.get(), CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        curl_easy_setopt(Easy.get(), CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(Easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
        Transfer.Body = QByteArray();
        Transfer.Aborts.clear();
    }

private:
    static curl_slist* HeadersWith(const char* contentType)
    {
        curl_slist* expect = curl_slist_append(nullptr, "Expect:");
        if (!expect)
            return nullptr;
        curl_slist* both = curl_slist_append(expect, contentType);
        if (!both)
            curl_slist_free_all(expect);
        return both;
    }
};

std::unique_ptr<curl_mime, TMimeDeleter> BuildMime(CURL* easy, const std::vector<THttpPart>& parts)
{
    std::unique_ptr<curl_mime, TMimeDeleter> mime(curl_mime_init(easy));
    for (const THttpPart& part : parts) {
        curl_mimepart* field = curl_mime_addpart(mime.get());
        curl_mime_name(field, part.Name.toUtf8().constData());
        curl_mime_data(field, part.Data.constData(), size_t(part.Data.size()));
        if (!part.FileName.isEmpty())
            curl_mime_filename(field, part.FileName.toUtf8().constData());
    }
    return mime;
}

struct TOutcome {
    CURLcode Code = CURLE_OK;
    bool SilenceExceeded = false;
    bool Overran = false;
    bool LoopFailed = false;
    bool Aborted = false;
};

// Drives the transfer, ending it when the server has been silent for longer than the response
// time-out once the connection stands, or when the whole of it has taken longer than the total
// limit. libcurl's own timer bounds the connection phase.
TOutcome RunTransfer(CURLM* multi, CURL* easy, TTransfer& transfer, const THttpTimeouts& timeouts)
{
    const TClock::time_point deadline = TClock::now() + timeouts.Total;
    TOutcome outcome;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        outcome.LoopFailed = true;
        return outcome;
    }
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            outcome.LoopFailed = true;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                done = true;
                outcome.Code = message->data.result;
            }
        }
        if (done)
            break;
        if (running == 0) {
            outcome.LoopFailed = true;
            break;
        }
        if (transfer.Aborted()) {
            outcome.Aborted = true;
            break;
        }
        const TClock::time_point now = TClock::now();
        if (now >= deadline) {
            outcome.Overran = true;
            break;
        }
        TClock::time_point wakeAt = deadline;
        if (transfer.Connected) {
            const TClock::time_point silent = transfer.LastActivity + timeouts.Response;
            if (silent <= now) {
                outcome.SilenceExceeded = true;
                break;
            }
            wakeAt = std::min(wakeAt, silent);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
        const int waitMs = int(std::clamp<long long>(left.count(), 1, kMaxPollMs));
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return outcome;
}

// Outcomes that come before any request is sent, whatever connection the transfer had before.
bool FailedBeforeSending(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_CONNECT;
}

THttpResponse NoResponse(const QString& why, const TTransfer& transfer, CURLcode code = CURLE_OK)
{
    THttpResponse response;
    response.Failure = why;
    response.MayHaveReached = transfer.Connected && !FailedBeforeSending(code);
    return response;
}

// What a transfer came to, as the callers read it.
THttpResponse ResponseOf(const TOutcome& outcome, TTransfer& transfer, long status, const QString& errorText,
                         const THttpTimeouts& timeouts)
{
    if (outcome.Aborted || outcome.Code == CURLE_ABORTED_BY_CALLBACK) {
        THttpResponse response = NoResponse(QStringLiteral("Aborted"), transfer);
        response.Aborted = true;
        return response;
    }
    if (outcome.LoopFailed)
        return NoResponse(QStringLiteral("libcurl transfer failed"), transfer);
    if (outcome.Overran) {
        THttpResponse response = NoResponse(
            QStringLiteral("Operation timed out: no whole answer within %1 ms").arg(timeouts.Total.count()),
            transfer);
        response.MayHaveReached = false;
        response.Overran = true;
        return response;
    }
    if (outcome.SilenceExceeded)
        return NoResponse(
            QStringLiteral("Operation timed out: no answer within %1 ms").arg(timeouts.Response.count()),
            transfer);
    if (transfer.TooLarge) {
        THttpResponse response =
            NoResponse(QStringLiteral("Reply larger than %1 bytes").arg(kMaxBody), transfer);
        response.TooLarge = true;
        return response;
    }
    if (outcome.Code != CURLE_OK) {
        return NoResponse(errorText.isEmpty() ? QString::fromUtf8(curl_easy_strerror(outcome.Code))
                                              : errorText,
                          transfer, outcome.Code);
    }

    THttpResponse response;
    response.Responded = true;
    response.Status = int(status);
    response.StatusText = transfer.StatusText;
    response.Body = std::move(transfer.Body);
    return response;
}

} // namespace

// The client's pairs: the free ones, and how many are out with a request. A request takes the pair
// its thread used last if that one is free, else the one given back longest ago (the likeliest to
// be of a thread that is gone or idle, rather than of one about to send again), else a new one, and
// gives it back when it ends; a request started from within another on the same thread simply gets
// another pair. All of a client's requests go to one service, so whichever pair a request gets,
// its kept connection serves it.
struct THttpClient::TPairs {
    explicit TPairs(const THttpTimeouts& timeouts)
        : Timeouts(timeouts)
    {
    }

    const THttpTimeouts Timeouts;
    mutable std::mutex Lock;
    std::vector<std::unique_ptr<TCurlPair>> Free; // in the order they were given back
    std::size_t Out = 0;

    std::unique_ptr<TCurlPair> Take()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_ptr<TCurlPair> pair;
        {
            std::lock_guard lock(Lock);
            ++Out;
            if (!Free.empty()) {
                auto chosen = std::find_if(Free.begin(), Free.end(),
                                           [self](const auto& free) { return free->LastThread == self; });
                if (chosen == Free.end())
                    chosen = Free.begin();
                pair = std::move(*chosen);
                Free.erase(chosen);
            }
        }
        // Made outside the lock: the first one costs libcurl's start.
        if (!pair)
            pair = std::make_unique<TCurlPair>(Timeouts);
        pair->LastThread = self;
        return pair;
    }

    void GiveBack(std::unique_ptr<TCurlPair> pair)
    {
        {
            std::lock_guard lock(Lock);
            --Out;
            if (pair->Valid() && Free.size() < kMaxFreePairs)
                Free.push_back(std::move(pair));
        }
        // A pair not kept is freed here, outside the lock: closing its connections takes a moment.
    }
};

THttpRequest THttpRequest::FormPost(const QString& url, std::vector<THttpFormField> fields)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Form;
    request.Form = std::move(fields);
    return request;
}

THttpRequest THttpRequest::JsonPost(const QString& url, const QByteArray& json)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Json;
    request.Json = json;
    return request;
}

THttpRequest THttpRequest::MultipartPost(const QString& url, std::vector<THttpPart> parts)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Multipart;
    request.Parts = std::move(parts);
    return request;
}

THttpClient::THttpClient(THttpTimeouts timeouts)
    : FTimeouts(timeouts)
    , FPairs(std::make_unique<TPairs>(timeouts))
{
}

THttpClient::~THttpClient() = default;

std::size_t THttpClient::Pairs() const
{
    std::lock_guard lock(FPairs->Lock);
    return FPairs->Free.size() + FPairs->Out;
}

QByteArray THttpClient::FormEncode(const std::vector<THttpFormField>& fields)
{
    QByteArray encoded;
    for (const THttpFormField& field : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(field.Name) + '=' + QUrl::toPercentEncoding(field.Value);
    }
    return encoded;
}

THttpResponse THttpClient::Execute(const THttpRequest& request, THttpAborts aborts) const
{
    std::vector<const THttpAbort*> listening;
    for (const THttpAbort* abort : aborts)
        if (abort)
            listening.push_back(abort);
    if (std::any_of(listening.begin(), listening.end(),
                    [](const THttpAbort* abort) { return abort->Aborted(); })) {
        THttpResponse response = NoResponse(QStringLiteral("Aborted"), TTransfer{});
        response.Aborted = true;
        return response;
    }
    // The pair goes back on every way out of here.
    struct TLease {
        TPairs& Pairs;
        std::unique_ptr<TCurlPair> Pair;
        ~TLease() { Pairs.GiveBack(std::move(Pair)); }
    } lease{*FPairs, FPairs->Take()};
    TCurlPair& pair = *lease.Pair;
    if (!pair.Valid())
        return NoResponse(QStringLiteral("libcurl could not be initialised"), TTransfer{});
    CURL* easy = pair.Easy.get();
    pair.Prepare(listening);
    TTransfer& transfer = pair.Transfer;

    const QByteArray url = request.Url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    QByteArray body;
    std::unique_ptr<curl_mime, TMimeDeleter> mime;
    switch (request.Body) {
    case THttpRequest::TBody::Form: body = FormEncode(request.Form); break;
    case THttpRequest::TBody::Json: body = request.Json; break;
    case THttpRequest::TBody::Multipart: mime = BuildMime(easy, request.Parts); break;
    }
    if (mime) {
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
    } else {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, pair.HeadersOf(request.Body));

    const TOutcome outcome = RunTransfer(pair.Multi.get(), easy, transfer, FTimeouts);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const QString errorText = QString::fromUtf8(pair.ErrorBuffer).trimmed();

    THttpResponse response = ResponseOf(outcome, transfer, status, errorText, FTimeouts);
    pair.Forget();
    return response;
}
