#include "delivery/RateWindow.h"

#include <algorithm>
#include <iterator>

TRateWindow::TRateWindow(TRateLimit limit, std::chrono::milliseconds margin)
    : FLimit(limit)
    , FMargin(margin)
{
}

void TRateWindow::Forget(TClock::time_point now) const
{
    const auto span = FLimit.Window + FMargin;
    while (!FSent.empty() && FSent.front() + span <= now)
        FSent.pop_front();
}

TRateWindow::TClock::time_point TRateWindow::NextFree(TClock::time_point now) const
{
    const TClock::time_point next = std::max(now, FHeldUntil);
    if (FLimit.Unlimited())
        return next;
    Forget(now);
    const std::size_t count = std::size_t(FLimit.Count);
    const std::size_t underWay = FUnderWay.size();
    if (FSent.size() + underWay < count)
        return next;
    if (underWay >= count)
        return TClock::time_point::max();
    // The send that must leave the window first: the oldest of those that, with the ones under
    // way, make up the count.
    const TClock::time_point oldest = FSent[FSent.size() - (count - underWay)];
    return std::max(next, oldest + FLimit.Window + FMargin);
}

void TRateWindow::Record(TClock::time_point now)
{
    if (!FLimit.Unlimited())
        FUnderWay.push_back(now);
}

void TRateWindow::Cancel(TClock::time_point at)
{
    const auto found = std::find(FUnderWay.begin(), FUnderWay.end(), at);
    if (found != FUnderWay.end())
        FUnderWay.erase(found);
}

void TRateWindow::Settle(TClock::time_point at, TClock::time_point end)
{
    if (FLimit.Unlimited())
        return;
    Cancel(at);
    FSent.insert(std::upper_bound(FSent.begin(), FSent.end(), end), end);
    while (FSent.size() > std::size_t(FLimit.Count))
        FSent.pop_front();
}

void TRateWindow::HoldUntil(TClock::time_point until) { FHeldUntil = std::max(FHeldUntil, until); }

bool TRateWindow::Idle(TClock::time_point now) const
{
    Forget(now);
    return FSent.empty() && FUnderWay.empty() && FHeldUntil <= now;
}
