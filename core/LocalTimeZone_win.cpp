/*
 * Gives ReadLocalTimeZoneOnce an empty body on Windows: calling it does nothing.
 */
#include "core/LocalTimeZone.h"

void ReadLocalTimeZoneOnce() {}
