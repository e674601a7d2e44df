#include "ui/DisplayCheck.h"

#include <QtGlobal>

namespace DisplayCheck {

// An empty environment means no display.
bool DisplayNamed()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace DisplayCheck
