#include "core/Clock.h"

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
};

} // namespace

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
