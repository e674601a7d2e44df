#include "intake/EventIntake.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "intake/DatagramParser.h"
#include "messaging/Dispatcher.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <utility>

TEventIntake::TEventIntake(const TSettings& settings, const IStatusSink& status, TDispatcher& dispatcher,
                           const IClock& clock)
    : FSettings(settings)
    , FStatus(status)
    , FQueue([&dispatcher](const TMes& mes) { dispatcher.DispatchMes(mes); },
             [&dispatcher] { dispatcher.ServeHeld(); }, std::chrono::seconds(1), clock)
{
}

void TEventIntake::Datagram(const QByteArray& datagram)
{
    const QString text = QString::fromUtf8(datagram);
    if (FSettings.Switch(TSwitch::LogUdp))
        FStatus.DoLogState(TobjServMes, TstRecMes, text);
    TMes mes;
    if (const std::optional<TDatagramError> error = ApplyDatagram(text, QLocale::system(), mes, true)) {
        FStatus.DoLogState(TobjServMes, TstProc, DroppedDatagramReport(*error, text));
        return;
    }
    mes.MessFromBase = false;
    FQueue.Enqueue(std::move(mes));
}

void TEventIntake::Event(TMes mes) { FQueue.Enqueue(std::move(mes)); }

std::size_t TEventIntake::Close(std::chrono::milliseconds drainLimit) { return FQueue.Close(drainLimit); }

std::size_t TEventIntake::Pending() const { return FQueue.Pending(); }
