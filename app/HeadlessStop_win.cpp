#include "app/HeadlessStop.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace HeadlessStop {

namespace {

// Set once by the console's control handler; the handler takes no context, so the event is
// reached through this function.
HANDLE StopRequested()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleControl(DWORD type)
{
    SetEvent(StopRequested());
    switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Returning would end the process at once, before the settings are saved. The handler's
        // thread waits instead; the process ends when the main thread has stopped cleanly (or
        // when the system's own time limit runs out).
        Sleep(INFINITE);
        return TRUE;
    default: return TRUE;
    }
}

} // namespace

void Intercept()
{
    StopRequested();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void Wait() { WaitForSingleObject(StopRequested(), INFINITE); }

} // namespace HeadlessStop
