#pragma once

#include "delivery/HttpClient.h"
#include "sms/SmsRuBalans.h"

#include <QString>

// Client of the SMS gateway's HTTP API: form-encoded POSTs to <base>/my/balance and
// <base>/sms/send with "json" = "1". Blocking, on the calling thread; any number of threads may
// use one client at once.
class TSmsRuClient {
public:
    struct TReply {
        // The request failed: no response arrived, or the gateway answered with HTTP 500 or above.
        bool Failed = false;
        bool Responded = false; // an HTTP response arrived, whatever its status
        int HttpStatus = 0;
        QString HttpStatusText; // the reason phrase of the response; empty when none arrived
        QString Failure;        // why no response arrived
        QByteArray Body;
        TSmsRuBalans Record;         // the reply's body, read whatever the HTTP status below 500
        bool MayHaveReached = false; // no response, but the request went (partly) out
        bool Aborted = false;        // ended by Interrupt or the caller's abort

        bool Accepted() const { return !Failed && Record.Status == QLatin1String("OK"); }

        // Why the request was not accepted, never empty: the gateway's own text; else the HTTP
        // status with the start of the body (an error page, an array, a redirect); else why no
        // response arrived.
        QString Reason() const;
    };

    explicit TSmsRuClient(const QString& baseUrl, THttpTimeouts timeouts = {});

    // "api_id", "json"
    TReply Balance(const QString& apiId) const;
    // "api_id", "to", "msg", "json"; ends at once when `abort` fires, and only then (see
    // Interrupt).
    TReply Send(const QString& apiId, const QString& phone, const QString& message,
                const THttpAbort* abort = nullptr) const;
    // The two halves of Send, for a caller that carries the request itself: the request, which
    // sends nothing, and what the gateway's answer to it says.
    THttpRequest SendRequest(const QString& apiId, const QString& phone, const QString& message) const;
    static TReply ReplyOf(const THttpResponse& response);
    // The limits of this client's requests, for a caller that carries them itself.
    const THttpTimeouts& Timeouts() const { return FHttp.Timeouts(); }

    // Ends the balance query under way (one that hangs) and every later one: the client is being
    // released. A send is left to its answer: once on its way it may have reached the gateway,
    // and a caller that took the abort for "not sent" would send the SMS a second time.
    void Interrupt() { FAbort.Abort(); }

private:
    THttpRequest FormRequest(const QString& path, std::vector<THttpFormField> fields) const;

    const QString FBaseUrl;
    const THttpClient FHttp;
    THttpAbort FAbort;
};
