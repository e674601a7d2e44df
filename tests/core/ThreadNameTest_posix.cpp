/*
 * Checks SetCurrentThreadName against the name pthread_getname_np reports, naming a fresh thread
 * for each case so that no name is left on the test's own thread.
 */
#include "core/ThreadName.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The name the system reports for the calling thread.
std::string CurrentThreadName()
{
    // Zero-filled and far longer than the fifteen bytes the cases expect.
    char name[64] = {};
    // On failure, returns a marker that no case expects, so the comparison fails and shows why.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return "<unreadable>";
    return name;
}

TEST(ThreadName, NamesTheCallingThreadAndCutsALongNameToFifteenBytes)
{
    const struct {
        const char* Given;
        const char* Read;
    } cases[] = {
        {"tg-out-1", "tg-out-1"},
        {"fifteen-chars-x", "fifteen-chars-x"},
        {"sixteen-chars-xy", "sixteen-chars-x"},
        {"a-name-far-longer-than-the-limit", "a-name-far-long"},
    };
    for (const auto& c : cases) {
        std::string read;
        // Each case names and reads in its own short-lived thread.
        std::thread([&] {
            SetCurrentThreadName(c.Given);
            read = CurrentThreadName();
        }).join();
        EXPECT_EQ(read, c.Read) << c.Given;
    }
}

TEST(ThreadName, OtherThreadsKeepTheirNames)
{
    const std::string before = CurrentThreadName();
    std::thread([] { SetCurrentThreadName("other"); }).join();
    EXPECT_EQ(CurrentThreadName(), before);
}

} // namespace
