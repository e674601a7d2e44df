#pragma once

#include <filesystem>
#include <functional>
#include <memory>

// Only one copy of the windowed program per user session: a copy started while another runs
// brings that copy's window to the front and ends. Each operating system keeps its own marker
// (FirstHinstance_posix.cpp, FirstHinstance_win.cpp); the marker lives as long as this object, and a
// copy that ended in any way (killed included) leaves nothing behind that blocks the next start.
class TFirstHinstance {
public:
    TFirstHinstance();
    ~TFirstHinstance();

    TFirstHinstance(const TFirstHinstance&) = delete;
    TFirstHinstance& operator=(const TFirstHinstance&) = delete;

    // Mode 0: copies of the same program file (its full path) see each other; mode 1: copies with
    // the same file name, wherever the file lies (the program's choice); any other mode: no check.
    // True when another copy runs; it has been asked to show, restore and raise its window. False:
    // this copy is the first (or the marker could not be made) and goes on starting.
    bool ActivatePrevInstance(int Mode, const std::filesystem::path& AppPath);

    // The window that later copies bring to the front, once it exists. Windows: its handle (HWND)
    // goes into the marker. Elsewhere `Activate` runs on the UI thread when a later copy asks.
    void SetMainWindow(void* NativeHandle, std::function<void()> Activate);

private:
    struct TImpl;
    const std::unique_ptr<TImpl> FImpl;
};
