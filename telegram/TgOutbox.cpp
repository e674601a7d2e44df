/*
 * Adapts the generic TOutbox to Telegram. The constructor turns the Telegram options into outbox
 * options and wraps the Telegram hooks as outbox hooks. Every message is keyed by its chat id
 * written as a decimal string, and both the per-chat limit and the request parse it back. Post
 * splits a text into pieces before queueing them. AttemptOf decides what each reply means for
 * delivery, and the Report helpers turn give-ups, drops and health changes into status reports.
 */
#include "telegram/TgOutbox.h"

#include "telegram/TgTextSplit.h"

TTgOutbox::TTgOutbox(THooks hooks, TOptions options, const IClock& clock)
    : FHooks(std::move(hooks))
{
    TOutbox::TOptions outbox;
    outbox.MaxInFlight = options.MaxInFlight;
    outbox.ThreadName = "tg-out";
    outbox.Capacity = options.Capacity;
    outbox.Rules = options.Rules;
    outbox.Overall = options.Pace.Bot;
    outbox.Journal = options.Journal;
    outbox.JournalChannel = QString::fromLatin1(IJournal::kChannelTelegram);
    outbox.PaceMargin = options.Pace.Margin;
    // A join limit of 0 turns joining off, while otherwise joined texts stay within one Telegram
    // message.
    outbox.JoinLimit = options.JoinMessages ? kTgMaxText : 0;
    // The key "-100123" parses as negative and gets GroupChat. A key that fails to parse gives 0
    // and so PrivateChat.
    outbox.KeyLimit = [pace = options.Pace](const QString& key) { return ChatLimit(pace, key.toLongLong()); };

    TOutbox::THooks outboxHooks;
    // The request hook is installed only when the owner gives one, whereas Send is always
    // installed.
    if (FHooks.Request) {
        outboxHooks.Request = [this](const TOutboxMessage& message) {
            TSendRequest request = FHooks.Request(message.Key.toLongLong(), message.Text);
            // When there is no request or no reader for its answer, the message is settled at once
            // with what the standing reply means.
            if (!request.Http || !request.Answer)
                return TOutboxRequest::Settled(AttemptOf(request.Instead));
            // The answer reader is moved into the closure, so whatever it holds, such as the bot,
            // lives until the answer is read.
            return TOutboxRequest::Of(std::move(*request.Http), request.Timeouts,
                                      [answer = std::move(request.Answer)](const THttpResponse& response) {
                                          return AttemptOf(answer(response));
                                      });
        };
    }
    outboxHooks.Send = [this](const TOutboxMessage& message, const THttpAbort& abort) {
        // Without a send hook every attempt is Unreached, so the message keeps being retried.
        if (!FHooks.Send)
            return TDeliveryAttempt::Of(TDeliveryAttempt::TKind::Unreached,
                                        QStringLiteral("Tg Bot не запущен"));
        return AttemptOf(FHooks.Send(message.Key.toLongLong(), message.Text, abort));
    };
    outboxHooks.Delivered = [this](const TOutboxMessage& message) {
        // A delivery is reported only while LogTg is on, as "key: (note) text".
        if (FHooks.LogTg && FHooks.LogTg())
            Report(TstSendMes,
                   message.Key + QStringLiteral(": (") + message.Note + QStringLiteral(") ") + message.Text);
    };
    outboxHooks.GivenUp = [this](const TOutboxMessage& message, const TOutboxGiveUp& giveUp) {
        ReportGivenUp(message, giveUp);
    };
    outboxHooks.ExpiredTogether = [this](const std::vector<TOutboxMessage>& messages,
                                         const TOutboxGiveUp& giveUp) {
        ReportExpiredTogether(messages, giveUp);
    };
    outboxHooks.Dropped = [this](std::size_t count) {
        Report(TstConErr,
               QStringLiteral("Очередь Telegram переполнена: отброшено старых сообщений: %1").arg(count));
    };
    outboxHooks.Health = [this](bool failing, const TDeliveryAttempt& attempt) {
        ReportHealth(failing, attempt);
    };
    outboxHooks.FiguresChanged = FHooks.FiguresChanged;
    FOutbox = std::make_unique<TOutbox>(std::move(outbox), std::move(outboxHooks), clock);
}

bool TTgOutbox::Post(qint64 chatId, const QString& phone, const QString& text, IClock::TTimePoint since,
                     IJournal::TId event)
{
    const QString chat = QString::number(chatId);
    // When a piece is refused, false is returned at once, and the pieces posted before it stay
    // queued.
    for (const QString& piece : SplitTgText(text))
        if (!FOutbox->Post(chat, piece, phone, since, event))
            return false;
    return true;
}

TRateLimit TTgOutbox::ChatLimit(const TTgPace& pace, qint64 chatId)
{
    // Negative ids mean groups and channels, while zero and positive ids get the private-chat
    // limit.
    return chatId < 0 ? pace.GroupChat : pace.PrivateChat;
}

TDeliveryAttempt TTgOutbox::AttemptOf(const TTgReply& reply)
{
    using TKind = TDeliveryAttempt::TKind;
    if (reply.Ok)
        return TDeliveryAttempt::Sent();
    // No HTTP answer came. An aborted request wins over everything else, and a request that may
    // have reached Telegram becomes Uncertain rather than Unreached.
    if (!reply.Responded) {
        const QString reason = QStringLiteral("ETgConnectionError ") + reply.Description;
        if (reply.Aborted)
            return TDeliveryAttempt::Of(TKind::Aborted, reason);
        return TDeliveryAttempt::Of(reply.MayHaveReached ? TKind::Uncertain : TKind::Unreached, reason);
    }
    const QString reason =
        QStringLiteral("ETgApiError ") +
        (reply.Description.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.HttpStatus) : reply.Description);
    if (reply.TooManyRequests()) {
        TDeliveryAttempt attempt = TDeliveryAttempt::Of(TKind::RetryAfter, reason);
        // A retry_after of 0 or less still waits 1 s, while 5 waits 5 s.
        attempt.Wait = std::chrono::seconds(std::max(reply.RetryAfter, 1));
        return attempt;
    }
    // Server errors count as not reached and are tried again, while other answers such as 400 or
    // 403 are refusals.
    if (reply.HttpStatus >= 500)
        return TDeliveryAttempt::Of(TKind::Unreached, reason);
    return TDeliveryAttempt::Of(TKind::Refused, reason);
}

void TTgOutbox::Report(TStatus status, const QString& text) const
{
    if (FHooks.Report)
        FHooks.Report(TobjTg, status, text);
}

void TTgOutbox::ReportGivenUp(const TOutboxMessage& message, const TOutboxGiveUp& giveUp) const
{
    const QString chat = QStringLiteral(" (чат ") + message.Key + QLatin1Char(')');
    switch (giveUp.Why) {
    case TOutboxGiveUp::TWhy::Refused: Report(TstConErr, giveUp.Reason + chat); break;
    case TOutboxGiveUp::TWhy::Uncertain:
        Report(TstConErr,
               giveUp.Reason + chat +
                   QStringLiteral(": ответа нет, сообщение могло дойти и не отправляется повторно"));
        break;
    case TOutboxGiveUp::TWhy::Expired: Report(TstConErr, giveUp.Reason + chat + giveUp.ExpiredText()); break;
    }
}

void TTgOutbox::ReportExpiredTogether(const std::vector<TOutboxMessage>& messages,
                                      const TOutboxGiveUp& giveUp) const
{
    // Only the first key is used, because the messages that expire together share a chat. front()
    // needs the list to be non-empty.
    Report(TstConErr, giveUp.Reason + QStringLiteral(" (чат ") + messages.front().Key + QLatin1Char(')') +
                          giveUp.ExpiredTogetherText(messages.size()));
}

// Telegram's own connectivity reports ("Нет подключения к сети" and back) already tell about a
// network that fails; what is said here is a Telegram that answers but turns messages away.
void TTgOutbox::ReportHealth(bool failing, const TDeliveryAttempt& attempt)
{
    if (failing) {
        // Only answers Telegram gave carry the ETgApiError prefix from AttemptOf, and each failing
        // call with such a reason reports again.
        if (attempt.Reason.startsWith(QLatin1String("ETgApiError"))) {
            FFailingReported = true;
            Report(TstConErr, QStringLiteral("Telegram не принимает сообщения: ") + attempt.Reason);
        }
        return;
    }
    // Recovery is reported only after a failure was reported, so a network outage that ends says
    // nothing here.
    if (FFailingReported) {
        FFailingReported = false;
        Report(TstConNorm, QStringLiteral("Telegram снова принимает сообщения"));
    }
}
