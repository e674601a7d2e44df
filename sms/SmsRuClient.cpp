/*
 * Builds the SMS gateway's form POSTs and turns each HTTP outcome into a TReply. A balance query
 * and a send differ only in their path, their fields and which abort ends them. ReplyOf is the one
 * place a response is read, whether the client carried the request itself or a caller did. Reason
 * later picks the most telling text out of that reply.
 */
#include "sms/SmsRuClient.h"

#include <utility>

TSmsRuClient::TSmsRuClient(const QString& baseUrl, THttpTimeouts timeouts)
    : FBaseUrl(baseUrl)
    , FHttp(timeouts)
{
}

THttpRequest TSmsRuClient::FormRequest(const QString& path, std::vector<THttpFormField> fields) const
{
    return THttpRequest::FormPost(FBaseUrl + path, std::move(fields));
}

TSmsRuClient::TReply TSmsRuClient::Balance(const QString& apiId) const
{
    const THttpRequest request =
        FormRequest(QStringLiteral("/my/balance"),
                    {{QStringLiteral("api_id"), apiId}, {QStringLiteral("json"), QStringLiteral("1")}});
    // Only the client's own FAbort is passed, so Interrupt ends this query and every later one.
    return ReplyOf(FHttp.Execute(request, {&FAbort}));
}

THttpRequest TSmsRuClient::SendRequest(const QString& apiId, const QString& phone,
                                       const QString& message) const
{
    return FormRequest(QStringLiteral("/sms/send"), {{QStringLiteral("api_id"), apiId},
                                                     {QStringLiteral("to"), phone},
                                                     {QStringLiteral("msg"), message},
                                                     {QStringLiteral("json"), QStringLiteral("1")}});
}

TSmsRuClient::TReply TSmsRuClient::Send(const QString& apiId, const QString& phone, const QString& message,
                                        const THttpAbort* abort) const
{
    // Only the caller's abort ends a send, never FAbort, so Interrupt leaves a send that is
    // already under way to its answer.
    return ReplyOf(FHttp.Execute(SendRequest(apiId, phone, message), {abort}));
}

namespace {

// The start of a reply body, on one line, for a report.
QString BodyExcerpt(const QByteArray& body)
{
    constexpr qsizetype kMaxChars = 120;
    // Reads up to four bytes per character, since a UTF-8 character takes at most four, so 120
    // characters always fit. simplified() then joins the lines with single spaces.
    QString text = QString::fromUtf8(body.left(kMaxChars * 4)).simplified();
    if (text.size() > kMaxChars)
        text = text.left(kMaxChars) + QStringLiteral("…");
    return text;
}

} // namespace

QString TSmsRuClient::TReply::Reason() const
{
    // A reply that is not Failed but has an empty status_text falls through to the HTTP form. For
    // example, an HTTP 200 page that is not JSON gives "HTTP 200: <start of the page>".
    if (!Failed && !Record.Status_text.isEmpty())
        return Record.Status_text;
    if (!Responded)
        return Failure.isEmpty() ? QStringLiteral("нет ответа") : Failure;
    // Reached only for a response that arrived, for example "HTTP 502 Bad Gateway: <html>…".
    QString reason = QStringLiteral("HTTP %1").arg(HttpStatus);
    if (!HttpStatusText.isEmpty())
        reason += u' ' + HttpStatusText;
    const QString excerpt = BodyExcerpt(Body);
    if (!excerpt.isEmpty())
        reason += QStringLiteral(": ") + excerpt;
    return reason;
}

TSmsRuClient::TReply TSmsRuClient::ReplyOf(const THttpResponse& response)
{
    TReply reply;
    reply.Responded = response.Responded;
    reply.HttpStatus = response.Status;
    reply.HttpStatusText = response.StatusText;
    reply.Failure = response.Failure;
    reply.MayHaveReached = response.MayHaveReached;
    reply.Aborted = response.Aborted;
    reply.Body = response.Body;
    // Status 500 and above count as transport failures and their body is not read. Everything
    // below 500, 429 and other 4xx included, is read as a record, so Accepted then rests on its
    // Status alone.
    if (!response.Responded || response.Status >= 500) {
        reply.Failed = true;
        return reply;
    }
    reply.Record = TSmsRuBalans::FromJson(response.Body);
    return reply;
}
