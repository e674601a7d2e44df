/*
 * Reads and writes one string value under the current user's Run key through the Win32 registry
 * calls. Each function opens the key afresh through TRunKey with only the access it needs, and the
 * holder closes it when the function returns, so no handle outlives a call. Writing throws when
 * the open or the set fails; checking and deleting treat a key that will not open as holding no
 * value.
 */
#include "core/RunKey_win.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>

namespace RunKey {

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key, opened without creating it; closed when the holder goes.
class TRunKey {
public:
    explicit TRunKey(REGSAM access) { FStatus = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &FKey); }
    ~TRunKey()
    {
        // Only a key that opened is closed; otherwise FKey holds no handle to release.
        if (IsOpen())
            RegCloseKey(FKey);
    }
    TRunKey(const TRunKey&) = delete;
    TRunKey& operator=(const TRunKey&) = delete;

    bool IsOpen() const { return FStatus == ERROR_SUCCESS; }
    LONG Status() const { return FStatus; }
    HKEY Handle() const { return FKey; }

private:
    HKEY FKey = nullptr;
    LONG FStatus = ERROR_INVALID_HANDLE;
};

[[noreturn]] void FailToWrite(LONG status)
{
    // UTF-8, as the callers read exception texts; this file is also built without Qt.
    throw std::runtime_error("Не удалось записать значение автозапуска: ошибка " + std::to_string(status));
}

} // namespace

bool HasValue(const std::wstring& name)
{
    const TRunKey key(KEY_QUERY_VALUE);
    return key.IsOpen() &&
           RegQueryValueExW(key.Handle(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void WriteValue(const std::wstring& name, const std::wstring& data)
{
    const TRunKey key(KEY_SET_VALUE);
    if (!key.IsOpen())
        FailToWrite(key.Status());
    const LONG status =
        RegSetValueExW(key.Handle(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
        FailToWrite(status);
}

void DeleteValue(const std::wstring& name)
{
    const TRunKey key(KEY_SET_VALUE);
    if (key.IsOpen())
        RegDeleteValueW(key.Handle(), name.c_str());
}

} // namespace RunKey
