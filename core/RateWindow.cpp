/*
 * Paces sends under a limit of Count per Window: recent send times sit in a queue trimmed to Count
 * entries and to Window plus Margin, and NextFree says when the next send may go, also held back
 * by HoldUntil. Record adds a send, and Cancel takes back one recorded at a given time.
 */
#include "core/RateWindow.h"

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
    TClock::time_point next = std::max(now, FHeldUntil);
    if (FLimit.Unlimited())
        return next;
    Forget(now);
    if (FSent.size() < std::size_t(FLimit.Count))
        return next;
    // The send that must leave the window first is the Count-th newest.
    const TClock::time_point oldest = FSent[FSent.size() - std::size_t(FLimit.Count)];
    // Count 3, Window 1000 ms, Margin 50 ms, sends at 0, 200 and 400 ms: FSent[0] is 0, so the
    // next is free at 1050 ms.
    return std::max(next, oldest + FLimit.Window + FMargin);
}

void TRateWindow::Record(TClock::time_point now)
{
    if (FLimit.Unlimited())
        return;
    Forget(now);
    FSent.push_back(now);
    while (FSent.size() > std::size_t(FLimit.Count))
        FSent.pop_front();
}

void TRateWindow::Cancel(TClock::time_point at)
{
    // Searched from the newest end, so among equal times the latest is removed.
    const auto found = std::find(FSent.rbegin(), FSent.rend(), at);
    if (found != FSent.rend())
        FSent.erase(std::next(found).base());
}

void TRateWindow::HoldUntil(TClock::time_point until) { FHeldUntil = std::max(FHeldUntil, until); }

bool TRateWindow::Idle(TClock::time_point now) const
{
    Forget(now);
    return FSent.empty() && FHeldUntil <= now;
}
