/*
 * Keeps the outage state under one mutex: Failed opens or lengthens the outage and sets the next
 * allowed try, Admit lets one probe through per pause, and Succeeded closes it. Only the Failed
 * that begins an outage and the Succeeded that ends it report; the sink is copied under the lock
 * and called after it is released.
 */
#include "acsdb/DbOutage.h"

#include <algorithm>
#include <utility>

namespace {

const QString kRestored = QStringLiteral("Связь восстановлена");

} // namespace

TDbOutage::TDbOutage(TLogState report, TDbBackoff backoff, const IClock& clock)
    : FBackoff(backoff)
    , FClock(clock)
    , FReport(std::move(report))
{
}

bool TDbOutage::Admit()
{
    std::lock_guard lock(FLock);
    if (!FActive)
        return true;
    const IClock::TTimePoint now = FClock.Now();
    if (now < FNextTry)
        return false;
    // This call probes; the others wait for its answer, at most one more pause.
    FNextTry = now + FPause;
    return true;
}

void TDbOutage::Failed(const QString& text)
{
    bool began = false;
    {
        std::lock_guard lock(FLock);
        if (!FActive) {
            FActive = true;
            began = true;
            FPause = FBackoff.FirstPause;
        } else {
            // Example with the default backoff: pauses of 2, 4, 8, 16, 32 s, then 60 s for every
            // further failure.
            FPause = std::min(FPause * 2, FBackoff.LongestPause);
        }
        FNextTry = FClock.Now() + FPause;
    }
    if (began)
        Report(TstConErr, text);
}

void TDbOutage::Succeeded()
{
    {
        std::lock_guard lock(FLock);
        if (!FActive)
            return;
        FActive = false;
    }
    Report(TstConNorm, kRestored);
}

void TDbOutage::Reset()
{
    std::lock_guard lock(FLock);
    FActive = false;
    // FNextTry is left as it was; Admit ignores it while inactive, and the next Failed starts
    // again at FirstPause.
    FPause = std::chrono::milliseconds(0);
}

bool TDbOutage::Active() const
{
    std::lock_guard lock(FLock);
    return FActive;
}

void TDbOutage::DetachReport()
{
    std::lock_guard lock(FLock);
    FReport = nullptr;
}

void TDbOutage::Report(TStatus status, const QString& text)
{
    TLogState report;
    {
        std::lock_guard lock(FLock);
        report = FReport;
    }
    if (report)
        report(TobjBase, status, text);
}
