#include "sms/SmsChannel.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "sms/SmsRuClient.h"

#include <utility>

TSmsChannel::TSmsChannel(QString baseUrl, const TSettings& settings, const IStatusSink& status,
                         TSmsOutbox::TOptions delivery, const IClock& clock)
    : FBaseUrl(std::move(baseUrl))
    , FClock(clock)
    , FSettings(settings)
    , FStatus(status)
{
    TSmsOutbox::THooks hooks;
    hooks.Request = [this](const QString& phone,
                           const QString& text) -> std::optional<TSmsOutbox::TSendRequest> {
        const std::shared_ptr<TSmsRuClient> client = CurrentClient();
        if (!client)
            return std::nullopt;
        // The account key of the moment: a changed key takes effect with the next SMS. A switch
        // meanwhile leaves the send to its answer (TSmsRuClient::Interrupt), so that an SMS that
        // may have gone out is not sent again with the next client.
        TSmsOutbox::TSendRequest request;
        request.Http = client->SendRequest(FSettings.Get(&TConf::SmsRuId), phone, text);
        request.Timeouts = client->Timeouts();
        request.Answer = [this, client](const THttpResponse& response) {
            TSmsRuClient::TReply reply = TSmsRuClient::ReplyOf(response);
            if (reply.Accepted())
                NoteBalance(reply.Record.Balance);
            return reply;
        };
        return request;
    };
    // Switched on with a key but the client not yet there: the channel is starting, and the SMS
    // of events that came meanwhile wait for it. Switched off, or without a key, none will come.
    hooks.Starting = [this] {
        return FSettings.Get(&TConf::SmsRuEn) && !FSettings.Get(&TConf::SmsRuId).isEmpty();
    };
    hooks.Report = FStatus.AsLogState();
    hooks.LogSmsRu = [this] { return FSettings.Switch(TSwitch::LogSmsRu); };
    hooks.FiguresChanged = [this] { PublishFigures(); };
    FOutbox = std::make_unique<TSmsOutbox>(std::move(hooks), delivery, FClock);
}

TSmsChannel::~TSmsChannel() { FOutbox->Stop(FClock.Now()); }

std::shared_ptr<TSmsRuClient> TSmsChannel::CurrentClient() const
{
    std::lock_guard lock(FClientLock);
    return FClient;
}

void TSmsChannel::SmsRuInit(const QString& key)
{
    // A balance query under way on another thread (a gateway that does not answer) must not hold
    // this switch, or the stop, up.
    if (const std::shared_ptr<TSmsRuClient> current = CurrentClient())
        current->Interrupt();
    std::lock_guard initialising(FInitLock);
    {
        std::lock_guard lock(FClientLock);
        FClient.reset();
    }
    if (key.isEmpty())
        return;
    auto client = std::make_shared<TSmsRuClient>(FBaseUrl);
    {
        std::lock_guard lock(FClientLock);
        FClient = client;
    }
    // SMS that waited for the client go now rather than at the end of their retry pause.
    FOutbox->ClientStarted(false);
    const TSmsRuClient::TReply reply = client->Balance(key);
    if (reply.Aborted)
        return; // switched off or stopping meanwhile
    // The gateway answers again: a failure after which no SMS was left to try ends here.
    if (TSmsOutbox::AttemptOf(reply).ServiceWorks())
        FOutbox->ServiceAnswered();
    if (reply.Accepted()) {
        FOutbox->ClientStarted(true);
        FStatus.DoLogState(TobjSmsru, TstConNorm, QStringLiteral("Баланс: ") + reply.Record.Balance);
        NoteBalance(reply.Record.Balance);
    } else
        FStatus.DoLogState(TobjSmsru, TstConErr, reply.Reason());
}

bool TSmsChannel::SmsRuSend(const QString& Phone, const QString& Message, IClock::TTimePoint Since,
                            IJournal::TId Event)
{
    return FOutbox->Post(Phone, Message, Since, Event);
}

bool TSmsChannel::Replay(const IJournal::TMessage& message) { return FOutbox->Replay(message); }

std::size_t TSmsChannel::StopDelivery(IClock::TTimePoint drainUntil) { return FOutbox->Stop(drainUntil); }

std::size_t TSmsChannel::Pending() const { return FOutbox->Pending(); }

std::size_t TSmsChannel::CutAtStop() const { return FOutbox->CutAtStop(); }

TChannelFigures TSmsChannel::Figures() const
{
    TChannelFigures figures{FOutbox->Figures(), QString(), QDateTime()};
    std::lock_guard lock(FBalanceLock);
    figures.Balance = FBalance;
    figures.BalanceAt = FBalanceAt;
    return figures;
}

void TSmsChannel::NoteBalance(const QString& balance)
{
    if (balance.isEmpty())
        return;
    {
        std::lock_guard lock(FBalanceLock);
        FBalance = balance;
        FBalanceAt = FClock.WallNow();
    }
    PublishFigures();
}

void TSmsChannel::PublishFigures() const { FStatus.DoChannelFigures(TobjSmsru, Figures()); }
