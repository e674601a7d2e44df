#include "intake/EventIntake.h"

#include "core/IJournal.h"
#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "intake/DatagramParser.h"
#include "intake/JournalGate.h"
#include "intake/JournalledEvent.h"
#include "messaging/Dispatcher.h"

#include <QLocale>
#include <QString>

#include <utility>

TEventIntake::TEventIntake(const TSettings& settings, const IStatusSink& status, TDispatcher& dispatcher,
                           const IClock& clock, IJournal* journal)
    : FSettings(settings)
    , FStatus(status)
    , FClock(clock)
    , FJournal(journal)
    , FQueue([&dispatcher](const TMes& mes) { dispatcher.DispatchMes(mes); },
             [&dispatcher] { dispatcher.ServeHeld(); }, std::chrono::seconds(1), clock)
    , FOpen(journal == nullptr)
    , FGate(journal ? std::make_unique<TJournalGate>(*journal) : nullptr)
{
}

TEventIntake::~TEventIntake() = default;

void TEventIntake::Datagram(const QByteArray& datagram)
{
    const QString text = QString::fromUtf8(datagram);
    TMes mes;
    std::optional<TDatagramError> error = ApplyDatagram(text, QLocale::system(), mes, true);
    mes.MessFromBase = false;
    if (!FGate) {
        Report(FSettings.Switch(TSwitch::LogUdp), text, error);
        if (!error)
            Admit(std::move(mes));
        return;
    }
    if (!error)
        mes.JournalId = FJournal->AddEvent(text, FClock.WallNow(), false);
    // Whether it is reported is settled as it arrives, not when its write is done.
    const bool logUdp = FSettings.Switch(TSwitch::LogUdp);
    if (!error && !logUdp && AdmittedAtOnce(mes))
        return;
    const IJournal::TId written = mes.JournalId;
    FGate->Post(written, [this, logUdp, text, error = std::move(error), mes = std::move(mes)]() mutable {
        Report(logUdp, text, error);
        if (!error)
            Admit(std::move(mes));
    });
}

void TEventIntake::Report(bool logUdp, const QString& text, const std::optional<TDatagramError>& error) const
{
    if (logUdp)
        FStatus.DoLogState(TobjServMes, TstRecMes, text);
    if (error)
        FStatus.DoLogState(TobjServMes, TstProc, DroppedDatagramReport(*error, text));
}

void TEventIntake::Event(TMes mes)
{
    if (!FGate) {
        Admit(std::move(mes));
        return;
    }
    mes.JournalId = FJournal->AddEvent(LoggedEventText(mes), FClock.WallNow(), true);
    if (AdmittedAtOnce(mes))
        return;
    const IJournal::TId written = mes.JournalId;
    FGate->Post(written, [this, mes = std::move(mes)]() mutable { Admit(std::move(mes)); });
}

bool TEventIntake::AdmittedAtOnce(TMes& mes)
{
    // Without a report to show, an event need not wait for its write: none of its messages goes
    // out before the event itself is on disk, as the journal keeps the order of the calls and a
    // message is written as begun, after its event, before its request leaves. Dispatch then runs
    // beside the write and the event's write goes with its messages'. An event never overtakes one
    // that still waits for the disk.
    if (!FGate->Idle())
        return false;
    Admit(std::move(mes));
    return true;
}

void TEventIntake::Admit(TMes mes)
{
    std::lock_guard lock(FAdmitLock);
    if (FClosed)
        return;
    if (!FOpen) {
        FBeforeOpen.push_back(std::move(mes));
        return;
    }
    FQueue.Enqueue(std::move(mes));
}

void TEventIntake::Open(std::vector<TMes> earlier)
{
    std::lock_guard lock(FAdmitLock);
    if (FOpen || FClosed)
        return;
    FOpen = true;
    for (TMes& mes : earlier)
        FQueue.Enqueue(std::move(mes));
    for (TMes& mes : FBeforeOpen)
        FQueue.Enqueue(std::move(mes));
    FBeforeOpen.clear();
}

std::size_t TEventIntake::Close(std::chrono::milliseconds drainLimit)
{
    std::size_t neverOpened = 0;
    {
        std::lock_guard lock(FAdmitLock);
        FClosed = true;
        neverOpened = FBeforeOpen.size();
        FBeforeOpen.clear();
    }
    return neverOpened + FQueue.Close(drainLimit);
}

std::size_t TEventIntake::Pending() const { return FQueue.Pending(); }

std::size_t TEventIntake::Passed() const { return FGate ? FGate->Passed() : 0; }
