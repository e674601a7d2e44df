#include "sms/SmsRuClient.h"

#include <utility>

TSmsRuClient::TSmsRuClient(const QString& baseUrl, THttpTimeouts timeouts)
    : FBaseUrl(baseUrl)
    , FHttp(timeouts)
{
}

TSmsRuClient::TReply TSmsRuClient::Balance(const QString& apiId) const
{
    return Post(QStringLiteral("/my/balance"),
                {{QStringLiteral("api_id"), apiId}, {QStringLiteral("json"), QStringLiteral("1")}}, nullptr,
                true);
}

TSmsRuClient::TReply TSmsRuClient::Send(const QString& apiId, const QString& phone, const QString& message,
                                        const THttpAbort* abort) const
{
    return Post(QStringLiteral("/sms/send"),
                {{QStringLiteral("api_id"), apiId},
                 {QStringLiteral("to"), phone},
                 {QStringLiteral("msg"), message},
                 {QStringLiteral("json"), QStringLiteral("1")}},
                abort, false);
}

namespace {

// The start of a reply body, on one line, for a report.
QString BodyExcerpt(const QByteArray& body)
{
    constexpr qsizetype kMaxChars = 120;
    QString text = QString::fromUtf8(body.left(kMaxChars * 4)).simplified();
    if (text.size() > kMaxChars)
        text = text.left(kMaxChars) + QStringLiteral("…");
    return text;
}

} // namespace

QString TSmsRuClient::TReply::Reason() const
{
    if (!Failed && !Record.Status_text.isEmpty())
        return Record.Status_text;
    if (!Responded)
        return Failure.isEmpty() ? QStringLiteral("нет ответа") : Failure;
    QString reason = QStringLiteral("HTTP %1").arg(HttpStatus);
    if (!HttpStatusText.isEmpty())
        reason += u' ' + HttpStatusText;
    const QString excerpt = BodyExcerpt(Body);
    if (!excerpt.isEmpty())
        reason += QStringLiteral(": ") + excerpt;
    return reason;
}

TSmsRuClient::TReply TSmsRuClient::Post(const QString& path, std::vector<THttpFormField> fields,
                                        const THttpAbort* abort, bool interruptible) const
{
    const THttpResponse response = FHttp.Execute(THttpRequest::FormPost(FBaseUrl + path, std::move(fields)),
                                                 {abort, interruptible ? &FAbort : nullptr});
    TReply reply;
    reply.Responded = response.Responded;
    reply.HttpStatus = response.Status;
    reply.HttpStatusText = response.StatusText;
    reply.Failure = response.Failure;
    reply.MayHaveReached = response.MayHaveReached;
    reply.Aborted = response.Aborted;
    reply.Body = response.Body;
    if (!response.Responded || response.Status >= 500) {
        reply.Failed = true;
        return reply;
    }
    reply.Record = TSmsRuBalans::FromJson(response.Body);
    return reply;
}
