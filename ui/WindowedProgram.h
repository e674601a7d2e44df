#pragma once

// KestravaPelorin with its window: the single-instance check, the main window, the icon in the
// notification area, until the window is closed (by the operator or by SIGTERM/SIGINT). Returns the
// process exit code: 0, also for a second copy that handed over to the first; 1 when there is no
// display to show the window on or the settings could not be saved at the end.
struct TDriverOptions;

int RunWindowedProgram(int& argc, char** argv, const TDriverOptions& driverOptions);

// Whether the command line asks for the window: no arguments, or only the logging switches
// (--log-udp, --log-tg, --log-bd, --log-sms), which then start ticked.
bool IsWindowedCommandLine(int argc, char** argv);
