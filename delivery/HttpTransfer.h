#pragma once

#include "delivery/HttpClient.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <vector>

// One request at a time on one libcurl easy handle, for THttpMulti (not seen outside delivery/).
// The handle is set up once, its callbacks pointing at this object, and kept for request after
// request: a request sets only its address, body, headers and connect limit. Each request keeps
// its own limits (THttpTimeouts): the connect limit is libcurl's; the silence and total limits
// are read from the real time by Struck, whoever drives the handle.
class THttpTransfer {
public:
    using TClock = std::chrono::steady_clock;

    // Why a request ended other than by libcurl's own word.
    enum class TEnd { None, Aborted, Silence, Total, LoopFailed };

    THttpTransfer();
    ~THttpTransfer();
    THttpTransfer(const THttpTransfer&) = delete;
    THttpTransfer& operator=(const THttpTransfer&) = delete;

    bool Valid() const;
    CURL* Easy() const { return FEasy.get(); }

    // Readies the handle for `request`, with a fresh state; the limits count from now.
    void Prepare(const THttpRequest& request, const THttpTimeouts& timeouts,
                 std::vector<const THttpAbort*> aborts);
    bool Aborted() const;
    // Whether an abort or a limit of its own ends the request at `now`.
    TEnd Struck(TClock::time_point now) const;
    // The next moment at which a limit may strike.
    TClock::time_point NextLimit() const;
    // What the request came to, libcurl having ended it with `code` or `end` having ended it.
    // Lets go of the request's buffers.
    THttpResponse Finish(CURLcode code, TEnd end);

    // An answer longer than this is refused rather than held in memory; Bot API and gateway
    // replies are a few kilobytes.
    static constexpr qsizetype kMaxBody = 16 * 1024 * 1024;

    // libcurl's start, once for the program, before any handle is made.
    static void InitCurl();
    // A request that ended before it started: aborted, or libcurl not usable.
    static THttpResponse NotStarted(const QString& why, bool aborted);

private:
    struct TEasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct TSlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    struct TMimeDeleter {
        void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    };

    static int OnFreshSocket(void* data, curl_socket_t, curlsocktype);
    static int OnConnected(void* data, char*, char*, int, int);
    static int OnProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    void SetCommonOptions();
    const curl_slist* HeadersOf(THttpRequest::TBody body) const;
    void Touch() { FLastActivity = TClock::now(); }
    THttpResponse NoResponse(const QString& why, CURLcode code = CURLE_OK) const;

    std::unique_ptr<CURL, TEasyDeleter> FEasy;
    // "Expect:": a large body would otherwise wait a second for "100 Continue".
    std::unique_ptr<curl_slist, TSlistDeleter> FMultipartHeaders;
    std::unique_ptr<curl_slist, TSlistDeleter> FFormHeaders;
    std::unique_ptr<curl_slist, TSlistDeleter> FJsonHeaders;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};

    // The request under way.
    THttpTimeouts FTimeouts;
    QByteArray FUrl;
    QByteArray FRequestBody;
    std::unique_ptr<curl_mime, TMimeDeleter> FMime;
    std::vector<const THttpAbort*> FAborts;
    TClock::time_point FStarted;
    TClock::time_point FLastActivity;
    bool FConnected = false;
    curl_off_t FDownloaded = 0;
    curl_off_t FUploaded = 0;
    QByteArray FBody;
    QString FStatusText;
    bool FTooLarge = false;
};
