#pragma once

// Include in the file that holds a test program's main, and nowhere else in that program.
//
// What ThreadSanitizer cannot see in the system's libraries, which are not built for it:
// - libcpp-httplib's worker threads hand data to each other through inline atomics, so its own
//   memcpy/memcmp calls look like races; calls made from inside that library are not checked.
// - glibc guards its time-zone state with internal locks that the sanitizer does not intercept,
//   so Qt's local-time conversions (mktime -> tzset) on two threads look like a race.
// - Qt (Debian's build is not instrumented) hands queued invocations and events between threads under
//   futex-based locks the sanitizer cannot see, and GLib, its event loop, wakes the receiving thread
//   through an eventfd made on that thread: every job posted to a worker thread, and every result
//   posted back, would look like a race on the job's own storage. Races whose stacks pass through Qt's
//   event posting and delivery or inside Qt's libraries are therefore not reported.
// Everything else of ours is still checked; a thread hop of ours goes through Qt only where it says so
// (TChannelWorker, TUiReportSink).
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n"
           "race:tzset_internal\n"
           "called_from_lib:libglib-2.0.so\n"
           "race:QObject::event\n"
           "race:QMetaObject::invokeMethod\n"
           "race:QCoreApplication::postEvent\n"
           "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           // Libraries built without ThreadSanitizer that the database and the window load: the
           // ODBC driver manager's own handle bookkeeping and the system proxy lookup.
           "race:libodbc.so\n"
           "race:libproxy.so\n"
           "race:libQt6Network.so\n";
}
