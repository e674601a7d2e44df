#pragma once

#include <string>

// One string value under the current user's autorun key
// HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run. Plain Win32, so that the
// Windows cross-build checks it without Qt. The key itself is never created.
namespace RunKey {

// Whether the value `name` exists.
bool HasValue(const std::wstring& name);

// Writes `data` as the string value `name`. Throws std::runtime_error naming the system's error.
void WriteValue(const std::wstring& name, const std::wstring& data);

// Deletes the value `name`; a failure (no key, no value) is ignored.
void DeleteValue(const std::wstring& name);

} // namespace RunKey
