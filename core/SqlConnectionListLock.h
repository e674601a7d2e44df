#pragma once

#include <mutex>

// QSqlDatabase's list of connections is guarded inside Qt by a lock that ThreadSanitizer cannot
// follow (Qt is not built for it) once two threads contend for it. Every part that adds or removes
// connections (the access-control database, the journal) does it under this one lock, which keeps
// Qt's lock uncontended; opening, querying and closing stay parallel.
std::mutex& SqlConnectionListLock();
