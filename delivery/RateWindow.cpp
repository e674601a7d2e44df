/*
 * Keeps the ends of settled sends in a sorted deque and the starts of sends under way in a vector.
 * Record adds a start, and Settle or Cancel later removes it; NextFree counts both kinds against
 * the limit.
 */
#include "delivery/RateWindow.h"

#include <algorithm>
#include <iterator>

TRateWindow::TRateWindow(TRateLimit limit, std::chrono::milliseconds margin)
    : FLimit(limit)
    , FMargin(margin)
{
}

void TRateWindow::Forget(TTimePoint now) const
{
    const auto span = FLimit.Window + FMargin;
    // FSent is sorted, so the first end still inside the window stops the loop.
    while (!FSent.empty() && FSent.front() + span <= now)
        FSent.pop_front();
}

TRateWindow::TTimePoint TRateWindow::NextFree(TTimePoint now) const
{
    const TTimePoint next = std::max(now, FHeldUntil);
    if (FLimit.Unlimited())
        return next;
    Forget(now);
    const std::size_t count = std::size_t(FLimit.Count);
    const std::size_t underWay = FUnderWay.size();
    if (FSent.size() + underWay < count)
        return next;
    if (underWay >= count)
        return TTimePoint::max();
    // The send that must leave the window first: the oldest of those that, with the ones under
    // way, make up the count.
    const TTimePoint oldest = FSent[FSent.size() - (count - underWay)];
    return std::max(next, oldest + FLimit.Window + FMargin);
}

void TRateWindow::Record(TTimePoint now)
{
    if (!FLimit.Unlimited())
        FUnderWay.push_back(now);
}

void TRateWindow::Cancel(TTimePoint at)
{
    const auto found = std::find(FUnderWay.begin(), FUnderWay.end(), at);
    if (found != FUnderWay.end())
        FUnderWay.erase(found);
}

void TRateWindow::Settle(TTimePoint at, TTimePoint end)
{
    if (FLimit.Unlimited())
        return;
    Cancel(at);
    // Ends can settle out of order, so the end is inserted in sorted place. Only the last Count
    // ends can ever be picked in NextFree.
    FSent.insert(std::upper_bound(FSent.begin(), FSent.end(), end), end);
    while (FSent.size() > std::size_t(FLimit.Count))
        FSent.pop_front();
}

void TRateWindow::HoldUntil(TTimePoint until) { FHeldUntil = std::max(FHeldUntil, until); }

bool TRateWindow::Idle(TTimePoint now) const
{
    Forget(now);
    return FSent.empty() && FUnderWay.empty() && FHeldUntil <= now;
}
