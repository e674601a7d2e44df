/*
 * The Windows display check, which always reports a display.
 */
#include "ui/DisplayCheck.h"

namespace DisplayCheck {

bool DisplayNamed() { return true; }

} // namespace DisplayCheck
