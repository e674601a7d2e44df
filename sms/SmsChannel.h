#pragma once

#include "core/ChannelFigures.h"
#include "messaging/ISmsSender.h"
#include "sms/SmsOutbox.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

class IStatusSink;
class TSettings;
class TSmsRuClient;

// The SMS channel: the gateway client while the channel is on, and the sends of event delivery.
//
// Threads: Init runs on the window's thread (one at a time), sends on the dispatch thread. The
// client is held by shared ownership and swapped under a lock: a sender keeps its own reference for
// the duration of a send, so switching the channel off never destroys a client in use.
class TSmsChannel final : public ISmsSender {
public:
    // `baseUrl`: the gateway's address without a trailing "/". Settings, sink and clock must
    // outlive the channel.
    TSmsChannel(QString baseUrl, const TSettings& settings, const IStatusSink& status,
                TSmsOutbox::TOptions delivery = TSmsOutbox::TOptions(), const IClock& clock = RealClock());
    ~TSmsChannel();

    TSmsChannel(const TSmsChannel&) = delete;
    TSmsChannel& operator=(const TSmsChannel&) = delete;

    // Releases the client; a non-empty key builds a new one and reports the balance or the
    // refusal.
    void SmsRuInit(const QString& key);
    // One SMS for the outbox, which sends it with the SmsRuId of the moment and reports it once
    // (not delivered as TstConErr, sent when LogSmsRu is on); false once delivery stopped.
    bool SmsRuSend(const QString& Phone, const QString& Message, IClock::TTimePoint Since,
                   IJournal::TId Event = 0) override;
    // An SMS kept from an earlier run, back to the outbox (see TOutbox::Replay).
    bool Replay(const IJournal::TMessage& message);
    // Ends delivery (see TOutbox::Stop); returns the SMS left undelivered.
    std::size_t StopDelivery(IClock::TTimePoint drainUntil);
    std::size_t Pending() const;
    // Of those left at the stop, the SMS whose request it cut off: they may have gone out.
    std::size_t CutAtStop() const;
    // The outbox's figures and the gateway's last balance; every change is also handed to the
    // status sink.
    TChannelFigures Figures() const;

private:
    std::shared_ptr<TSmsRuClient> CurrentClient() const;
    // A balance the gateway told (at the start, or with a send it took); an empty one changes nothing.
    void NoteBalance(const QString& balance);
    void PublishFigures() const;

    const QString FBaseUrl;
    const IClock& FClock;
    const TSettings& FSettings;
    const IStatusSink& FStatus;
    std::mutex FInitLock; // one SmsRuInit at a time
    mutable std::mutex FClientLock;
    std::shared_ptr<TSmsRuClient> FClient;
    mutable std::mutex FBalanceLock;
    QString FBalance;
    QDateTime FBalanceAt;

    std::unique_ptr<TSmsOutbox> FOutbox; // last: its thread uses the members above
};
