/*
 * Adapts the generic TOutbox to SMS. The constructor copies the options and tags the journal
 * channel as SMS. It then turns TOutbox's hooks into calls of the SMS hooks given by the channel.
 * AttemptOf sorts gateway replies into the kinds of delivery attempt that the outbox acts on.
 * Reports go through FHooks.Report under TobjSmsru. ReportHealth keeps FFailingReported so that a
 * failing stretch is reported once and its end once.
 */
#include "sms/SmsOutbox.h"

namespace {

// This one text serves both as the reason of a waiting SMS and as the marker ReportHealth compares
// against.
const QString kStarting = QStringLiteral("SMS шлюз ещё подключается");

} // namespace

TSmsOutbox::TSmsOutbox(THooks hooks, TOptions options, const IClock& clock)
    : FHooks(std::move(hooks))
{
    TOutbox::TOptions outbox;
    outbox.MaxInFlight = options.MaxInFlight;
    outbox.ThreadName = "sms-out";
    outbox.Capacity = options.Capacity;
    outbox.Rules = options.Rules;
    outbox.Journal = options.Journal;
    outbox.JournalChannel = QString::fromLatin1(IJournal::kChannelSms);

    TOutbox::THooks outboxHooks;
    // The Request hook is installed only when the channel supplies one; Send is always installed.
    if (FHooks.Request) {
        outboxHooks.Request = [this](const TOutboxMessage& message) {
            std::optional<TSendRequest> request = FHooks.Request(message.Key, message.Text);
            // Without a request, or without a way to read its answer, the message is settled at
            // once with WithoutClient's attempt, and no HTTP request is made.
            if (!request || !request->Answer)
                return TOutboxRequest::Settled(WithoutClient());
            return TOutboxRequest::Of(std::move(request->Http), request->Timeouts,
                                      [answer = std::move(request->Answer)](const THttpResponse& response) {
                                          return AttemptOf(answer(response));
                                      });
        };
    }
    outboxHooks.Send = [this](const TOutboxMessage& message, const THttpAbort& abort) {
        std::optional<TSmsRuClient::TReply> reply;
        // Without a Send hook, the reply stays empty and WithoutClient decides.
        if (FHooks.Send)
            reply = FHooks.Send(message.Key, message.Text, abort);
        if (!reply)
            return WithoutClient();
        return AttemptOf(reply);
    };
    outboxHooks.Delivered = [this](const TOutboxMessage& message) {
        if (FHooks.LogSmsRu && FHooks.LogSmsRu())
            Report(TstSendMes, message.Key + QStringLiteral(": ") + message.Text);
    };
    outboxHooks.GivenUp = [this](const TOutboxMessage& message, const TOutboxGiveUp& giveUp) {
        ReportGivenUp(message, giveUp);
    };
    outboxHooks.ExpiredTogether = [this](const std::vector<TOutboxMessage>& messages,
                                         const TOutboxGiveUp& giveUp) {
        // Only the first message's number is named; ExpiredTogetherText covers the whole count
        // through the vector's size.
        Report(TstConErr, messages.front().Key + QStringLiteral(": ") + giveUp.Reason +
                              giveUp.ExpiredTogetherText(messages.size()));
    };
    outboxHooks.Dropped = [this](std::size_t count) {
        Report(TstConErr,
               QStringLiteral("Очередь SMS переполнена: отброшено старых сообщений: %1").arg(count));
    };
    outboxHooks.Health = [this](bool failing, const TDeliveryAttempt& attempt) {
        ReportHealth(failing, attempt);
    };
    outboxHooks.FiguresChanged = FHooks.FiguresChanged;
    FOutbox = std::make_unique<TOutbox>(std::move(outbox), std::move(outboxHooks), clock);
}

TDeliveryAttempt TSmsOutbox::AttemptOf(const std::optional<TSmsRuClient::TReply>& reply)
{
    using TKind = TDeliveryAttempt::TKind;
    // An empty reply means no client and no start under way: Refused.
    if (!reply)
        return TDeliveryAttempt::Of(TKind::Refused, QStringLiteral("SMS шлюз не подключен: не задан api_id"));
    // With no HTTP answer, an interrupted send is Aborted. One that may have reached the gateway
    // is Uncertain, which ReportGivenUp says is not resent. Anything else is Unreached.
    if (!reply->Responded) {
        const QString reason = reply->Reason();
        if (reply->Aborted)
            return TDeliveryAttempt::Of(TKind::Aborted, reason);
        return TDeliveryAttempt::Of(reply->MayHaveReached ? TKind::Uncertain : TKind::Unreached, reason);
    }
    // A server error or 429 is treated like no answer: 503 gives Unreached, while a 400 that is
    // not accepted gives Refused.
    if (reply->HttpStatus >= 500 || reply->HttpStatus == 429)
        return TDeliveryAttempt::Of(TKind::Unreached, reply->Reason());
    if (reply->Accepted())
        return TDeliveryAttempt::Sent();
    return TDeliveryAttempt::Of(TKind::Refused, reply->Reason());
}

TDeliveryAttempt TSmsOutbox::WithoutClient() const
{
    // While the channel is starting, the SMS gets Unreached with kStarting instead of Refused, so
    // it waits rather than failing.
    if (FHooks.Starting && FHooks.Starting())
        return StartingAttempt();
    return AttemptOf(std::nullopt);
}

TDeliveryAttempt TSmsOutbox::StartingAttempt()
{
    return TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached, kStarting);
}

// A channel that is still starting is no failing gateway: its SMS wait without a report.
void TSmsOutbox::ReportHealth(bool failing, const TDeliveryAttempt& attempt)
{
    if (failing) {
        // A starting reason is never reported and leaves the flag clear, so a real failure after
        // it is still reported once.
        if (attempt.Reason != kStarting && !FFailingReported) {
            FFailingReported = true;
            Report(TstConErr, QStringLiteral("SMS шлюз недоступен: ") + attempt.Reason);
        }
        return;
    }
    // Recovery is reported only after a failure was, so a start that ends well stays silent.
    if (FFailingReported) {
        FFailingReported = false;
        Report(TstConNorm, QStringLiteral("SMS шлюз снова доступен"));
    }
}

void TSmsOutbox::Report(TStatus status, const QString& text) const
{
    if (FHooks.Report)
        FHooks.Report(TobjSmsru, status, text);
}

// A failure names the number first, so the operator knows who got nothing.
void TSmsOutbox::ReportGivenUp(const TOutboxMessage& message, const TOutboxGiveUp& giveUp) const
{
    const QString text = message.Key + QStringLiteral(": ") + giveUp.Reason;
    // Every case reports TstConErr; Uncertain adds a note that the SMS is not resent, and Expired
    // adds ExpiredText.
    switch (giveUp.Why) {
    case TOutboxGiveUp::TWhy::Refused: Report(TstConErr, text); break;
    case TOutboxGiveUp::TWhy::Uncertain:
        Report(TstConErr, text + QStringLiteral(": ответа нет, SMS могло уйти и не отправляется повторно"));
        break;
    case TOutboxGiveUp::TWhy::Expired: Report(TstConErr, text + giveUp.ExpiredText()); break;
    }
}
