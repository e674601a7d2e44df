/*
 * Asks the shell for the common application data folder's current path, using a MAX_PATH buffer; a
 * failed call gives an empty string.
 */
#include "core/KnownFolder_win.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

namespace KnownFolder {

std::wstring CommonAppData()
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

} // namespace KnownFolder
