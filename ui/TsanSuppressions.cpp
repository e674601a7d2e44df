// What ThreadSanitizer cannot see in the system's libraries when the program itself runs under it
// (the tests start it so): glibc guards its time-zone state with internal locks that the sanitizer
// does not intercept, so local-time conversions on two threads (report lines, templates) look like
// a race. The same suppression the test programs carry; without the sanitizer nothing calls it.
extern "C" const char* __tsan_default_suppressions()
{
    // Debian's Qt and the ODBC driver manager are built without ThreadSanitizer: the hand-offs
    // between threads inside them (thread pool, event queue, handle lists) are invisible to it.
    return "race:tzset_internal\n"
           "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Network.so\n"
           "race:libodbc.so\n"
           "race:libproxy.so\n";
}
