#pragma once

#include <QObject>

#include <functional>

// The requests to stop that the system sends a windowed program (SIGTERM, SIGINT and SIGHUP on
// POSIX), handed to the UI thread: `onStop` runs there, once per request, so the window can close
// as the operator closes it.
class TStopSignals : public QObject {
public:
    explicit TStopSignals(std::function<void()> onStop, QObject* parent = nullptr);
    ~TStopSignals() override;

    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    const std::function<void()> FOnStop;
};
