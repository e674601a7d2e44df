#pragma once

#include "core/BotTypes.h"
#include "core/ChannelFigures.h"
#include "ui/LogModel.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The one place where a status report changes thread. The driver calls Sink() on whichever thread
// reports (the window, the datagram threads, the poller, the bot, the dispatcher); the time is taken
// there, and the report is posted to this object's thread by a queued invocation, where the handler
// gets it. Reports made on one thread arrive in the order they were made.
//
// Reports made after this object is gone are dropped, so a driver that outlives it never touches a
// destroyed window.
class TUiReportSink : public QObject {
public:
    using THandler = std::function<void(const TUiReport&)>;
    using TFiguresHandler = std::function<void(Tobj channel, const TChannelFigures& figures)>;

    explicit TUiReportSink(THandler handler, QObject* parent = nullptr);
    TUiReportSink(THandler handler, TFiguresHandler figures, QObject* parent = nullptr);
    ~TUiReportSink() override;

    TUiReportSink(const TUiReportSink&) = delete;
    TUiReportSink& operator=(const TUiReportSink&) = delete;

    // The callback to hand to the driver as its LogState; any thread.
    TLogState Sink() const;
    // The callback to hand to the driver as its FiguresState; any thread. Only the newest figures
    // of each channel cross: while one hop waits for the window's thread, later figures replace
    // the waiting ones instead of queuing behind them, so a flood of events costs the window one
    // call per turn of its event loop.
    TFiguresState FiguresSink() const;

private:
    struct TGate {
        std::mutex Lock;
        TUiReportSink* Target = nullptr;
        std::map<Tobj, TChannelFigures> WaitingFigures;
    };

    void Deliver(const TUiReport& report) const;
    void DeliverFigures() const;

    const THandler FHandler;
    const TFiguresHandler FFiguresHandler;
    const std::shared_ptr<TGate> FGate;
};
