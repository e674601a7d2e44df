#include "sms/SmsChannel.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "sms/SmsRuClient.h"

#include <utility>

namespace {

// The gateway's HTTP status text; when no response arrived at all, why not (a failure with an
// empty text would tell the operator nothing).
QString SmsFailureText(const TSmsRuClient::TReply& reply)
{
    return reply.HttpStatusText.isEmpty() ? reply.Failure : reply.HttpStatusText;
}

} // namespace

TSmsChannel::TSmsChannel(QString baseUrl, const TSettings& settings, const IStatusSink& status)
    : FBaseUrl(std::move(baseUrl))
    , FSettings(settings)
    , FStatus(status)
{
}

TSmsChannel::~TSmsChannel() = default;

std::shared_ptr<TSmsRuClient> TSmsChannel::CurrentClient() const
{
    std::lock_guard lock(FClientLock);
    return FClient;
}

void TSmsChannel::SmsRuInit(const QString& key)
{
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
    const TSmsRuClient::TReply reply = client->Balance(key);
    if (reply.Failed)
        FStatus.DoLogState(TobjSmsru, TstConErr, SmsFailureText(reply));
    else if (reply.Accepted())
        FStatus.DoLogState(TobjSmsru, TstConNorm, QStringLiteral("Баланс: ") + reply.Record.Balance);
    else
        FStatus.DoLogState(TobjSmsru, TstConErr, reply.Record.Status_text);
}

bool TSmsChannel::SmsRuSend(const QString& Phone, const QString& Message)
{
    const std::shared_ptr<TSmsRuClient> client = CurrentClient();
    if (!client) {
        FStatus.DoLogState(TobjSmsru, TstConErr, QStringLiteral("SMS шлюз не подключен: не задан api_id"));
        return false;
    }
    const TSmsRuClient::TReply reply = client->Send(FSettings.Get(&TConf::SmsRuId), Phone, Message);
    if (reply.Failed) {
        FStatus.DoLogState(TobjSmsru, TstConErr, SmsFailureText(reply));
        return false;
    }
    if (!reply.Accepted()) {
        FStatus.DoLogState(TobjSmsru, TstConErr, reply.Record.Status_text);
        return false;
    }
    if (FSettings.Switch(TSwitch::LogSmsRu))
        FStatus.DoLogState(TobjSmsru, TstSendMes, Phone + QStringLiteral(": ") + Message);
    return true;
}
