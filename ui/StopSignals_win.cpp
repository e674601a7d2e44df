#include "ui/StopSignals.h"

#include <utility>

// A windowed program on Windows is asked to stop through its window (WM_CLOSE, the end of the
// session), which Qt turns into the main window's close; there is nothing to catch here.
TStopSignals::TStopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent)
    , FOnStop(std::move(onStop))
{
}

TStopSignals::~TStopSignals() = default;
