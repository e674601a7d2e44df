#include "ui/UiReportSink.h"

#include <QMetaObject>

#include <utility>

TUiReportSink::TUiReportSink(THandler handler, QObject* parent)
    : TUiReportSink(std::move(handler), TFiguresHandler(), parent)
{
}

TUiReportSink::TUiReportSink(THandler handler, TFiguresHandler figures, QObject* parent)
    : QObject(parent)
    , FHandler(std::move(handler))
    , FFiguresHandler(std::move(figures))
    , FGate(std::make_shared<TGate>())
{
    FGate->Target = this;
}

TUiReportSink::~TUiReportSink()
{
    std::lock_guard lock(FGate->Lock);
    FGate->Target = nullptr;
}

TLogState TUiReportSink::Sink() const
{
    return [gate = FGate](Tobj obj, TStatus status, QString mess) {
        TUiReport report{QDateTime::currentDateTime(), obj, status, std::move(mess)};
        std::lock_guard lock(gate->Lock);
        TUiReportSink* const target = gate->Target;
        if (!target)
            return;
        // The hop to the window's thread. Posted events reach one receiver in the order they were
        // posted, so one thread's reports keep their order; posts left over when the target is
        // destroyed are discarded with it.
        QMetaObject::invokeMethod(
            target, [target, report = std::move(report)] { target->Deliver(report); }, Qt::QueuedConnection);
    };
}

void TUiReportSink::Deliver(const TUiReport& report) const
{
    if (FHandler)
        FHandler(report);
}

TFiguresState TUiReportSink::FiguresSink() const
{
    return [gate = FGate](Tobj channel, const TChannelFigures& figures) {
        std::lock_guard lock(gate->Lock);
        TUiReportSink* const target = gate->Target;
        if (!target)
            return;
        const bool hopWaiting = !gate->WaitingFigures.empty();
        gate->WaitingFigures[channel] = figures;
        if (hopWaiting)
            return;
        // The hop to the window's thread; it takes whatever figures wait when it arrives.
        QMetaObject::invokeMethod(
            target, [target] { target->DeliverFigures(); }, Qt::QueuedConnection);
    };
}

void TUiReportSink::DeliverFigures() const
{
    std::map<Tobj, TChannelFigures> figures;
    {
        std::lock_guard lock(FGate->Lock);
        figures.swap(FGate->WaitingFigures);
    }
    if (!FFiguresHandler)
        return;
    for (const auto& [channel, channelFigures] : figures)
        FFiguresHandler(channel, channelFigures);
}
