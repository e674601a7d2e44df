#include "core/ThreadName.h"

#include <windows.h>

#include <string>

namespace {

using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

// Looked up rather than linked: Windows before 10 (1607) has no SetThreadDescription, and the
// program must still start there.
TSetThreadDescription FindSetThreadDescription()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return nullptr;
    return reinterpret_cast<TSetThreadDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
}

std::wstring Wide(const char* utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
    wide.resize(std::size_t(size - 1)); // without the terminator
    return wide;
}

} // namespace

void SetCurrentThreadName(const char* name)
{
    static const TSetThreadDescription setThreadDescription = FindSetThreadDescription();
    if (setThreadDescription)
        setThreadDescription(GetCurrentThread(), Wide(name).c_str());
}
