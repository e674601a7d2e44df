#pragma once

#include <string>

// Folders that the Windows shell names. Plain Win32, so that the Windows cross-build checks it
// without Qt.
namespace KnownFolder {

// The shell's common application data folder, asked for its current path (usually
// C:\ProgramData); empty when the shell cannot name it.
std::wstring CommonAppData();

} // namespace KnownFolder
