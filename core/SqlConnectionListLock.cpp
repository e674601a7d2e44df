/*
 * One process-wide mutex, a function-local static made on first call.
 */
#include "core/SqlConnectionListLock.h"

std::mutex& SqlConnectionListLock()
{
    static std::mutex lock;
    return lock;
}
