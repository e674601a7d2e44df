/*
 * Owns at most one running poller thread, plus the stopped ones still finishing a query, and FLock
 * guards both along with the closed flag. Start replaces a finished thread. Stop takes the running
 * thread out and either joins it within StopWait or retires it. Close sets the flag before
 * stopping, so no Start can follow, then joins every retired thread. BdMes is the callback each
 * thread calls for every event it reads.
 */
#include "intake/LogPoller.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"

#include <utility>

TLogPoller::TLogPoller(TOptions options, const TConnectionManager& database, const TSettings& settings,
                       const IStatusSink& status, TPassOn passOn, const IClock& clock)
    : FOptions(options)
    , FDatabase(database)
    , FSettings(settings)
    , FStatus(status)
    , FPassOn(std::move(passOn))
    , FClock(clock)
{
}

TLogPoller::~TLogPoller() { Close(); }

bool TLogPoller::Active() const
{
    std::lock_guard lock(FLock);
    return FThread && !FThread->Finished();
}

bool TLogPoller::Start()
{
    std::lock_guard lock(FLock);
    // A poller that is being closed starts nothing that could outlive it.
    if (FClosed)
        return false;
    if (FThread && !FThread->Finished())
        return false;
    try {
        // Each start also frees retired threads that have ended; their destructors join without
        // waiting.
        ReapFinished();
        // The previous thread has ended, as checked above, so destroying it joins at once.
        FThread.reset();
        auto thread = std::make_unique<TLogThread>(
            FDatabase, FStatus.AsLogState(), [this](const TMes& mes) { BdMes(mes); }, FOptions.Timing,
            FClock);
        thread->Start();
        FThread = std::move(thread);
        return true;
    } catch (...) {
        return false;
    }
}

bool TLogPoller::Stop()
{
    std::unique_ptr<TLogThread> stopping;
    {
        std::lock_guard lock(FLock);
        // The thread is taken out under the lock but waited for outside it, so Start and Active
        // never block for StopWait.
        stopping = std::move(FThread);
    }
    if (!stopping)
        return true;
    stopping->RequestStop();
    if (stopping->WaitFinished(FOptions.StopWait)) {
        stopping->Join();
        return true;
    }
    // Still inside a query: it finishes on its own and is joined later, by Close at the latest.
    std::lock_guard lock(FLock);
    FRetired.push_back(std::move(stopping));
    return true;
}

void TLogPoller::Close()
{
    {
        std::lock_guard lock(FLock);
        FClosed = true;
    }
    // Stop may retire a still-busy thread; the swap below picks it up with the others.
    Stop();
    std::vector<std::unique_ptr<TLogThread>> joining;
    {
        std::lock_guard lock(FLock);
        joining.swap(FRetired);
    }
    for (const auto& thread : joining)
        thread->Join();
}

void TLogPoller::ReapFinished()
{
    // Called under FLock; joining a thread that has ended does not wait.
    std::erase_if(FRetired, [](const std::unique_ptr<TLogThread>& thread) { return thread->Finished(); });
}

void TLogPoller::BdMes(const TMes& Mes)
{
    if (FSettings.Switch(TSwitch::LogBd)) {
        FStatus.DoLogState(TobjLog, TstRecMes,
                           Mes.EmployeeFullName() + u' ' + Mes.DriverName + u' ' + Mes.Message + u' ' +
                               Mes.Details);
    }
    if (AboveTemperatureLimit(Mes.TemperatureResult, FSettings.Get(&TConf::BdTmpLimit)))
        FPassOn(Mes);
}
