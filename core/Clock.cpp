/*
 * Supplies the real clock behind IClock: steady time for deadlines, calendar time for reports,
 * plain condition-variable waits, and a polling loop that hands the poll the whole remaining wait
 * in turns of at most an hour. One static instance, holding no state, is shared.
 */
#include "core/Clock.h"

#include <algorithm>

namespace {

class TRealClock final : public IClock {
public:
    TTimePoint Now() const override { return TSteady::now(); }
    QDateTime WallNow() const override { return QDateTime::currentDateTime(); }

    bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TTimePoint deadline,
                   const std::function<bool()>& done) const override
    {
        return wake.wait_until(lock, deadline, done);
    }

    bool PollUntil(TTimePoint deadline, const TPoll& poll) const override
    {
        // A distant deadline is a turn more now and then, not a wait too long for the poll.
        constexpr std::chrono::milliseconds kLongestPoll = std::chrono::hours(1);
        for (;;) {
            const TTimePoint now = Now();
            if (now >= deadline)
                return false;
            // TTimePoint::max() means no deadline, so every turn gets the full hour. Otherwise a
            // deadline 90 minutes away gives 60 minutes first, then 30. Rounding up turns a 0.4 ms
            // remainder into 1 ms rather than 0.
            const auto left =
                deadline == TTimePoint::max()
                    ? kLongestPoll
                    : std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kLongestPoll);
            if (poll(left))
                return true;
        }
    }
};

} // namespace

// The duration becomes a deadline on this same clock, so a clock moved by hand times it too.
bool IClock::WaitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                     std::chrono::milliseconds duration, const std::function<bool()>& done) const
{
    return WaitUntil(wake, lock, Now() + duration, done);
}

const IClock& RealClock()
{
    // Stateless, so one shared object serves every thread.
    static const TRealClock clock;
    return clock;
}
