#include "sms/SmsOutbox.h"

namespace {

QString AgeText(std::chrono::milliseconds age)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(age).count());
}

} // namespace

TSmsOutbox::TSmsOutbox(THooks hooks, TOptions options)
    : FHooks(std::move(hooks))
{
    TOutbox::TOptions outbox;
    outbox.Workers = options.Workers;
    outbox.Capacity = options.Capacity;
    outbox.Rules = options.Rules;

    TOutbox::THooks outboxHooks;
    outboxHooks.Send = [this](const TOutboxMessage& message, const THttpAbort& abort) {
        if (!FHooks.Send)
            return AttemptOf(std::nullopt);
        return AttemptOf(FHooks.Send(message.Key, message.Text, abort));
    };
    outboxHooks.Delivered = [this](const TOutboxMessage& message) {
        if (FHooks.LogSmsRu && FHooks.LogSmsRu())
            Report(TstSendMes, message.Key + QStringLiteral(": ") + message.Text);
    };
    outboxHooks.GivenUp = [this](const TOutboxMessage& message, const TOutboxGiveUp& giveUp) {
        ReportGivenUp(message, giveUp);
    };
    outboxHooks.Dropped = [this](std::size_t count) {
        Report(TstConErr,
               QStringLiteral("Очередь SMS переполнена: отброшено старых сообщений: %1").arg(count));
    };
    outboxHooks.Health = [this](bool failing, const TDeliveryAttempt& attempt) {
        if (failing)
            Report(TstConErr, QStringLiteral("SMS шлюз недоступен: ") + attempt.Reason);
        else
            Report(TstConNorm, QStringLiteral("SMS шлюз снова доступен"));
    };
    FOutbox = std::make_unique<TOutbox>(std::move(outbox), std::move(outboxHooks));
}

TDeliveryAttempt TSmsOutbox::AttemptOf(const std::optional<TSmsRuClient::TReply>& reply)
{
    using TKind = TDeliveryAttempt::TKind;
    if (!reply)
        return TDeliveryAttempt::Of(TKind::Refused, QStringLiteral("SMS шлюз не подключен: не задан api_id"));
    if (!reply->Responded) {
        // The transport's reason: an empty status text would tell the operator nothing.
        const QString reason = reply->Failure;
        if (reply->Aborted)
            return TDeliveryAttempt::Of(TKind::Aborted, reason);
        return TDeliveryAttempt::Of(reply->MayHaveReached ? TKind::Uncertain : TKind::Unreached, reason);
    }
    if (reply->HttpStatus >= 500 || reply->HttpStatus == 429) {
        const QString reason =
            QStringLiteral("HTTP %1 %2").arg(reply->HttpStatus).arg(reply->HttpStatusText).trimmed();
        return TDeliveryAttempt::Of(TKind::Unreached, reason);
    }
    if (reply->Accepted())
        return TDeliveryAttempt::Sent();
    // The gateway's own explanation; a reply without one still says what it was.
    const QString reason = reply->Record.Status_text.isEmpty()
                               ? QStringLiteral("SMS не принято шлюзом, status: \"%1\"").arg(reply->Record.Status)
                               : reply->Record.Status_text;
    return TDeliveryAttempt::Of(TKind::Refused, reason);
}

void TSmsOutbox::Report(TStatus status, const QString& text) const
{
    if (FHooks.Report)
        FHooks.Report(TobjSmsru, status, text);
}

void TSmsOutbox::ReportGivenUp(const TOutboxMessage& message, const TOutboxGiveUp& giveUp) const
{
    const QString number = QStringLiteral(" (номер ") + message.Key + QLatin1Char(')');
    switch (giveUp.Why) {
    case TOutboxGiveUp::TWhy::Refused: Report(TstConErr, giveUp.Reason + number); break;
    case TOutboxGiveUp::TWhy::Uncertain:
        Report(TstConErr, giveUp.Reason + number +
                              QStringLiteral(": ответа нет, SMS могло уйти и не отправляется повторно"));
        break;
    case TOutboxGiveUp::TWhy::Expired:
        Report(
            TstConErr,
            giveUp.Reason + number +
                QStringLiteral(": не доставлено за %1 с, больше не отправляется").arg(AgeText(giveUp.Age)));
        break;
    }
}
