#include "sms/SmsChannel.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "sms/SmsRuClient.h"

#include <utility>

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
    if (reply.Accepted())
        FStatus.DoLogState(TobjSmsru, TstConNorm, QStringLiteral("Баланс: ") + reply.Record.Balance);
    else
        FStatus.DoLogState(TobjSmsru, TstConErr, reply.Reason());
}

bool TSmsChannel::SmsRuSend(const QString& Phone, const QString& Message)
{
    const std::shared_ptr<TSmsRuClient> client = CurrentClient();
    // A failure names the number, so the operator knows who got nothing.
    if (!client) {
        FStatus.DoLogState(TobjSmsru, TstConErr,
                           Phone + QStringLiteral(": SMS шлюз не подключен: не задан api_id"));
        return false;
    }
    const TSmsRuClient::TReply reply = client->Send(FSettings.Get(&TConf::SmsRuId), Phone, Message);
    if (!reply.Accepted()) {
        FStatus.DoLogState(TobjSmsru, TstConErr, Phone + QStringLiteral(": ") + reply.Reason());
        return false;
    }
    if (FSettings.Switch(TSwitch::LogSmsRu))
        FStatus.DoLogState(TobjSmsru, TstSendMes, Phone + QStringLiteral(": ") + Message);
    return true;
}
