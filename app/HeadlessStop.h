#pragma once

// How the headless program learns that it should stop: SIGINT, SIGTERM and SIGHUP on POSIX systems; on
// Windows the console's Ctrl+C, Ctrl+Break, close, log-off and shut-down events. One implementation
// per system (HeadlessStop_posix.cpp, HeadlessStop_win.cpp); both are free of Qt.
namespace HeadlessStop {

// Takes the stop signals away from their default action (ending the process at once). Called on
// the main thread before any other thread starts, so that every later thread inherits it.
void Intercept();

// Blocks the calling thread until a stop signal arrives.
void Wait();

} // namespace HeadlessStop
