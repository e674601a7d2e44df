#include "ui/FirstHinstance.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

// The marker is a named block of shared memory of 127 bytes in the session's local namespace; its
// first four bytes hold the handle of the first copy's main window. The system removes the block
// when the last copy holding it ends, however it ended.
struct TFirstHinstance::TImpl {
    HANDLE Block = nullptr; // held open until this copy ends
    bool First = false;
};

namespace {

constexpr DWORD kBlockSize = 127;

std::wstring MarkerName(int Mode, const std::filesystem::path& AppPath)
{
    if (Mode == 1)
        return AppPath.filename().wstring();
    std::wstring name = AppPath.wstring();
    for (wchar_t& c : name)
        if (c == L'\\')
            c = L'/';
    return name;
}

void BringToFront(HWND window)
{
    if (!window || !IsWindow(window))
        return;
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

} // namespace

TFirstHinstance::TFirstHinstance()
    : FImpl(std::make_unique<TImpl>())
{
}

TFirstHinstance::~TFirstHinstance()
{
    if (FImpl->Block)
        CloseHandle(FImpl->Block);
}

bool TFirstHinstance::ActivatePrevInstance(int Mode, const std::filesystem::path& AppPath)
{
    if (Mode != 0 && Mode != 1)
        return false;
    const std::wstring name = MarkerName(Mode, AppPath);
    HANDLE block =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, name.c_str());
    const DWORD error = GetLastError();
    if (!block)
        return false; // no marker: run as the first copy
    FImpl->Block = block;
    if (error != ERROR_ALREADY_EXISTS) {
        FImpl->First = true;
        return false;
    }
    if (const void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, 0)) {
        std::int32_t handle = 0; // window handles have 32 significant bits, also in 64-bit processes
        std::memcpy(&handle, view, sizeof handle);
        UnmapViewOfFile(view);
        BringToFront(reinterpret_cast<HWND>(static_cast<INT_PTR>(handle)));
    }
    return true;
}

void TFirstHinstance::SetMainWindow(void* NativeHandle, std::function<void()>)
{
    if (!FImpl->First)
        return;
    void* view = MapViewOfFile(FImpl->Block, FILE_MAP_WRITE, 0, 0, 0);
    if (!view)
        return;
    const auto handle = static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(NativeHandle));
    std::memcpy(view, &handle, sizeof handle);
    UnmapViewOfFile(view);
}
