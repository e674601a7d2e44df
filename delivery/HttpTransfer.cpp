/*
 * Carries one request at a time on one libcurl easy handle whose callbacks point back at this
 * object. The constructor builds the handle and its header lists once. Prepare resets the
 * per-request state and sets the request's options. While libcurl runs, the callbacks record
 * connection, activity, status text and body. Struck and NextLimit turn that record into the
 * silence and total limits. Finish turns libcurl's code, or the driver's reason for ending, into a
 * THttpResponse and drops the request's buffers, ready for the next Prepare.
 */
#include "delivery/HttpTransfer.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// Builds "Expect:" followed by the content type; if either append fails it returns null with
// nothing left allocated, which Valid then reports.
curl_slist* HeadersWith(const char* contentType)
{
    curl_slist* expect = curl_slist_append(nullptr, "Expect:");
    if (!expect)
        return nullptr;
    curl_slist* both = curl_slist_append(expect, contentType);
    if (!both)
        curl_slist_free_all(expect);
    return both;
}

// Outcomes that come before any request is sent, whatever connection the transfer had before.
bool FailedBeforeSending(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_CONNECT;
}

} // namespace

void THttpTransfer::InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpTransfer::THttpTransfer()
{
    InitCurl();
    FEasy.reset(curl_easy_init());
    FMultipartHeaders.reset(curl_slist_append(nullptr, "Expect:"));
    FFormHeaders.reset(HeadersWith("Content-Type: application/x-www-form-urlencoded"));
    FJsonHeaders.reset(HeadersWith("Content-Type: application/json"));
    if (FEasy)
        SetCommonOptions();
}

THttpTransfer::~THttpTransfer() = default;

bool THttpTransfer::Valid() const { return FEasy && FMultipartHeaders && FFormHeaders && FJsonHeaders; }

// libcurl opens a socket for every fresh connection, also when a kept-alive one turns out dead
// under a request and it connects anew to send the request again: only what goes over the new
// connection counts from then on.
int THttpTransfer::OnFreshSocket(void* data, curl_socket_t, curlsocktype)
{
    static_cast<THttpTransfer*>(data)->FConnected = false;
    return CURL_SOCKOPT_OK;
}

int THttpTransfer::OnConnected(void* data, char*, char*, int, int)
{
    auto* transfer = static_cast<THttpTransfer*>(data);
    // The prerequest callback runs once the connection stands, before the request is sent. From
    // here the silence limit applies and a failure may count as having reached the service; Touch
    // restarts the silence clock so connecting time is not counted against it.
    transfer->FConnected = true;
    transfer->Touch();
    return CURL_PREREQFUNC_OK;
}

int THttpTransfer::OnProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* transfer = static_cast<THttpTransfer*>(data);
    // libcurl also calls this while nothing moves, so only a change in the byte counts is
    // activity; a bare call must not reset the silence clock.
    if (dlnow != transfer->FDownloaded || ulnow != transfer->FUploaded) {
        transfer->FDownloaded = dlnow;
        transfer->FUploaded = ulnow;
        transfer->Touch();
    }
    return transfer->Aborted() ? 1 : 0; // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// "HTTP/1.1 500 Internal Server Error" gives "Internal Server Error". Each status line starts a
// new response (after a 100 Continue, for instance), so the last one wins.
size_t THttpTransfer::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<THttpTransfer*>(user);
    const size_t length = size * count;
    transfer->Touch();
    // Only a status line is read; the other header lines pass without a copy.
    const QByteArrayView view = QByteArrayView(data, qsizetype(length)).trimmed();
    if (!view.startsWith("HTTP/"))
        return length;
    const QByteArray line = view.toByteArray();
    // Example: "HTTP/1.1 500 Internal Server Error" splits into five parts, and the reason starts
    // after 8 + 1 + 3 + 1 = 13 bytes; "HTTP/2 200" has two parts and gives an empty reason.
    const QList<QByteArray> parts = line.split(' ');
    QByteArray reason;
    if (parts.size() > 2)
        reason = line.mid(parts[0].size() + 1 + parts[1].size() + 1).trimmed();
    transfer->FStatusText = QString::fromUtf8(reason);
    return length;
}

size_t THttpTransfer::OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<THttpTransfer*>(user);
    const size_t length = size * count;
    transfer->Touch();
    // Checked before the append so the body never exceeds kMaxBody: with 10 bytes left below the
    // bound, a 20-byte chunk is refused whole.
    if (transfer->FBody.size() + qsizetype(length) > kMaxBody) {
        transfer->FTooLarge = true;
        return 0; // makes libcurl end the transfer with a write error
    }
    transfer->FBody.append(data, qsizetype(length));
    return length;
}

void THttpTransfer::SetCommonOptions()
{
    CURL* easy = FEasy.get();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    // Keeps libcurl from using signals, as a handle driven on a worker thread needs; the protocol
    // list below refuses anything but HTTP and HTTPS.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "KestravaPelorin/" PELORIN_VERSION);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnFreshSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

const curl_slist* THttpTransfer::HeadersOf(THttpRequest::TBody body) const
{
    switch (body) {
    case THttpRequest::TBody::Form: return FFormHeaders.get();
    case THttpRequest::TBody::Json: return FJsonHeaders.get();
    // A multipart body gets only "Expect:", because libcurl writes the multipart content type with
    // its boundary itself.
    case THttpRequest::TBody::Multipart: break;
    }
    return FMultipartHeaders.get();
}

void THttpTransfer::Prepare(const THttpRequest& request, const THttpTimeouts& timeouts,
                            std::vector<const THttpAbort*> aborts)
{
    CURL* easy = FEasy.get();
    // The handle is reused, so every field a callback or Finish reads is reset here; left over, a
    // previous request's activity or connection would shift this one's limits and outcome.
    FTimeouts = timeouts;
    FAborts = std::move(aborts);
    FStarted = TClock::now();
    FLastActivity = FStarted;
    FConnected = false;
    FDownloaded = 0;
    FUploaded = 0;
    FBody.clear();
    FStatusText.clear();
    FTooLarge = false;
    FErrorBuffer[0] = '\0';

    FUrl = request.Url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, FUrl.constData());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.Connect.count()));
    switch (request.Body) {
    case THttpRequest::TBody::Form: FRequestBody = THttpClient::FormEncode(request.Form); break;
    case THttpRequest::TBody::Json: FRequestBody = request.Json; break;
    case THttpRequest::TBody::Multipart: {
        FMime.reset(curl_mime_init(easy));
        for (const THttpPart& part : request.Parts) {
            curl_mimepart* field = curl_mime_addpart(FMime.get());
            curl_mime_name(field, part.Name.toUtf8().constData());
            // curl_mime_name, curl_mime_data and curl_mime_filename copy what they are given, so
            // the temporary UTF-8 arrays may end right after each call.
            curl_mime_data(field, part.Data.constData(), size_t(part.Data.size()));
            if (!part.FileName.isEmpty())
                curl_mime_filename(field, part.FileName.toUtf8().constData());
        }
        break;
    }
    }
    // FMime is set only for a multipart body: Finish resets it after every request, and a new
    // transfer starts without one.
    if (FMime) {
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, FMime.get());
    } else {
        // CURLOPT_POSTFIELDS does not copy the body, so FRequestBody must stay untouched until
        // Finish; the size is given explicitly so the body is sent as it is rather than measured
        // up to a zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(FRequestBody.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, FRequestBody.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, HeadersOf(request.Body));
}

bool THttpTransfer::Aborted() const
{
    return std::any_of(FAborts.begin(), FAborts.end(),
                       [](const THttpAbort* abort) { return abort->Aborted(); });
}

THttpTransfer::TEnd THttpTransfer::Struck(TClock::time_point now) const
{
    // An abort is checked before the limits so that it wins when a limit has also passed. With
    // Total 30000 ms, a request begun at 0 ends at 30000 ms even while bytes still arrive.
    if (Aborted())
        return TEnd::Aborted;
    if (now >= FStarted + FTimeouts.Total)
        return TEnd::Total;
    // libcurl's connect limit bounds the time before the connection stands.
    if (FConnected && now >= FLastActivity + FTimeouts.Response)
        return TEnd::Silence;
    return TEnd::None;
}

THttpTransfer::TClock::time_point THttpTransfer::NextLimit() const
{
    const TClock::time_point total = FStarted + FTimeouts.Total;
    // Example: connected, last activity at 1000 ms, Response 3000 and Total 30000 give 4000 ms;
    // before the connection only the total counts, since libcurl enforces the connect limit.
    return FConnected ? std::min(total, FLastActivity + FTimeouts.Response) : total;
}

THttpResponse THttpTransfer::NotStarted(const QString& why, bool aborted)
{
    THttpResponse response;
    response.Failure = why;
    response.Aborted = aborted;
    return response;
}

THttpResponse THttpTransfer::NoResponse(const QString& why, CURLcode code) const
{
    THttpResponse response;
    response.Failure = why;
    // With the default code CURLE_OK, as for ends by abort or by a limit, the outcome rests on
    // FConnected alone.
    response.MayHaveReached = FConnected && !FailedBeforeSending(code);
    return response;
}

THttpResponse THttpTransfer::Finish(CURLcode code, TEnd end)
{
    THttpResponse response;
    // Order matters: an abort wins over every other outcome, and CURLE_ABORTED_BY_CALLBACK is the
    // code produced by OnProgress's non-zero return.
    if (end == TEnd::Aborted || code == CURLE_ABORTED_BY_CALLBACK) {
        response = NoResponse(QStringLiteral("Aborted"));
        response.Aborted = true;
    } else if (end == TEnd::LoopFailed) {
        response = NoResponse(QStringLiteral("libcurl transfer failed"));
    } else if (end == TEnd::Total) {
        response = NoResponse(
            QStringLiteral("Operation timed out: no whole answer within %1 ms").arg(FTimeouts.Total.count()));
        response.MayHaveReached = false;
        response.Overran = true;
    } else if (end == TEnd::Silence) {
        response = NoResponse(
            QStringLiteral("Operation timed out: no answer within %1 ms").arg(FTimeouts.Response.count()));
    } else if (FTooLarge) {
        response = NoResponse(QStringLiteral("Reply larger than %1 bytes").arg(kMaxBody));
        response.TooLarge = true;
    } else if (code != CURLE_OK) {
        // libcurl's detailed text is preferred; the generic text for the code is used only when
        // the buffer is empty.
        const QString errorText = QString::fromUtf8(FErrorBuffer).trimmed();
        response =
            NoResponse(errorText.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : errorText, code);
    } else {
        long status = 0;
        // Reached only with CURLE_OK and no end of the driver's own, so any status, 4xx or 5xx
        // included, counts as a response.
        curl_easy_getinfo(FEasy.get(), CURLINFO_RESPONSE_CODE, &status);
        response.Responded = true;
        response.Status = int(status);
        response.StatusText = FStatusText;
        response.Body = std::move(FBody);
    }
    // Nothing may point at a request's buffers once it has ended.
    CURL* easy = FEasy.get();
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
    FMime.reset();
    FRequestBody = QByteArray();
    FBody = QByteArray();
    FAborts.clear();
    return response;
}
