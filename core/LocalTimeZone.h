#pragma once

// Every report time and event time is converted to local time. Where the C library reads the time
// zone from the system's zone file, it looks at that file again at each conversion unless TZ names
// it: a stat() per conversion, some twenty per event. Naming the file once, before any thread
// starts, makes the library read it once. The zone is then the one the program started with; a
// change of the system's zone is followed from the next start. Nothing to do where the system
// keeps its zone otherwise (Windows), or where TZ is already set.
void ReadLocalTimeZoneOnce();
