#include "core/LocalTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

std::optional<std::string> TzVariable()
{
    const char* const value = std::getenv("TZ");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetTzVariable(const std::optional<std::string>& value)
{
    if (value)
        setenv("TZ", value->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The local hour and minute of a fixed moment, as every conversion in the program sees it.
int LocalMinuteOfDay()
{
    const std::time_t moment = 1'700'000'000; // 14.11.2023 22:13:20 UTC
    std::tm local{};
    localtime_r(&moment, &local);
    return local.tm_hour * 60 + local.tm_min;
}

// Reading the zone once must never change it: the system's zone stays the system's, and a zone the
// environment gives stays that one.
TEST(LocalTimeZone, ReadingTheZoneOnceKeepsTheZone)
{
    const std::optional<std::string> saved = TzVariable();
    const struct {
        const char* Name;
        std::optional<std::string> Before;
        std::string After;
    } cases[] = {
        {"system zone", std::nullopt, ":/etc/localtime"},
        {"zone given", std::string("Asia/Yekaterinburg"), "Asia/Yekaterinburg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetTzVariable(c.Before);
        const int before = LocalMinuteOfDay();
        ReadLocalTimeZoneOnce();
        EXPECT_EQ(TzVariable(), c.After);
        EXPECT_EQ(LocalMinuteOfDay(), before);
    }
    SetTzVariable(saved);
}

} // namespace
