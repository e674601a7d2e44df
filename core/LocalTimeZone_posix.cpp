#include "core/LocalTimeZone.h"

#include <cstdlib>
#include <ctime>

void ReadLocalTimeZoneOnce()
{
    // ":/etc/localtime" is the same file the library uses when TZ is unset, so the zone is the same.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
}
