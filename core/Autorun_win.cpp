/*
 * Keeps the autostart switch as one value under the Run key, holding the program's path quoted and
 * with native separators.
 */
#include "core/Autorun.h"

#include "core/RunKey_win.h"

#include <QDir>

namespace Autorun {

namespace {

const std::wstring kValueName = L"KestravaPelorin";

} // namespace

bool IsOn() { return RunKey::HasValue(kValueName); }

void SetOn(const QString& appPath)
{
    RunKey::WriteValue(
        kValueName, (QLatin1Char('"') + QDir::toNativeSeparators(appPath) + QLatin1Char('"')).toStdWString());
}

void SetOff() { RunKey::DeleteValue(kValueName); }

} // namespace Autorun
