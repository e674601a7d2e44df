// What ThreadSanitizer cannot see in the system's libraries when the program itself runs under it
// (the tests start it so): glibc guards its time-zone state with internal locks that the sanitizer
// does not intercept, so local-time conversions on two threads (report lines, templates) look like
// a race. The same suppression the test programs carry; without the sanitizer nothing calls it.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
