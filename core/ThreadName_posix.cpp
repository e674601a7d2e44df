#include "core/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace {

// Linux refuses a name of 16 bytes or more (the kernel's task name holds 15 and the terminator).
constexpr std::size_t kLongestName = 15;

} // namespace

void SetCurrentThreadName(const char* name)
{
    char kept[kLongestName + 1] = {};
    std::strncpy(kept, name, kLongestName);
    pthread_setname_np(pthread_self(), kept);
}
