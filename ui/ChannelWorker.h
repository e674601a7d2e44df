#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// One worker thread for the window's slow work: switching the bot or the SMS channel on and off,
// installing the reaction, reading the directories. Jobs run one after another in the order they
// were posted, so a switch on followed by a switch off ends off; a dead SQL Server or Telegram then
// holds only this thread, never the window.
//
// Use from the UI thread:
//   worker.Post([driver] { driver->SetTgEn(true); });                  // fire and forget
//   auto lines = std::make_shared<QStringList>();
//   worker.Post([driver, lines] { *lines = driver->KVGetDrivers(); },    // on the worker thread
//               this, [this, lines] { Show(*lines); });                   // later, on the UI thread,
//                                                                         // unless `this` is gone
// A job must not touch widgets; whatever it gives back travels through done(), a queued invocation
// on the UI thread (the context is a QObject of that thread).
//
// Destruction runs every job already posted, then ends the thread and waits for it.
class TChannelWorker {
public:
    TChannelWorker();
    ~TChannelWorker();

    TChannelWorker(const TChannelWorker&) = delete;
    TChannelWorker& operator=(const TChannelWorker&) = delete;

    void Post(std::function<void()> job);
    void Post(std::function<void()> job, QObject* context, std::function<void()> done);

    // Runs every job posted so far and ends the thread; later posts are dropped. Blocks.
    void Finish();

    // Jobs run to their end so far; a job's result is on its way to the UI thread by then.
    quint64 JobsRun() const { return FJobsRun; }

private:
    struct TThreadDeleter {
        void operator()(QThread* thread) const;
    };

    std::unique_ptr<QThread, TThreadDeleter> FThread;
    std::unique_ptr<QObject> FReceiver; // lives on FThread; jobs are posted to it
    bool FFinished = false;
    std::atomic<quint64> FJobsRun{0};
};
