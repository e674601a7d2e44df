#include "ui/ChannelWorker.h"

#include "core/ThreadEnd.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <utility>

namespace {

// The worker's thread: its event loop, within the thread's TThreadEnd.
class TWorkerThread final : public QThread {
protected:
    void run() override
    {
        TThreadEnd threadEnd;
        exec();
    }
};

} // namespace

void TChannelWorker::TThreadDeleter::operator()(QThread* thread) const
{
    thread->quit();
    thread->wait();
    delete thread;
}

TChannelWorker::TChannelWorker()
    : FThread(new TWorkerThread)
    , FReceiver(std::make_unique<QObject>())
{
    // Qt names the system's thread after it.
    FThread->setObjectName(QStringLiteral("ui-worker"));
    FReceiver->moveToThread(FThread.get());
    FThread->start();
}

TChannelWorker::~TChannelWorker() { Finish(); }

void TChannelWorker::Post(std::function<void()> job)
{
    if (FFinished)
        return;
    // The hop to the worker thread; posted events run in posting order.
    QMetaObject::invokeMethod(
        FReceiver.get(),
        [this, job = std::move(job)] {
            job();
            ++FJobsRun;
        },
        Qt::QueuedConnection);
}

void TChannelWorker::Post(std::function<void()> job, QObject* context, std::function<void()> done)
{
    Post([job = std::move(job), context = QPointer<QObject>(context), done = std::move(done)] {
        job();
        // The hop back to the UI thread, where the context lives and where alone it is asked
        // whether it still exists (a window closed meanwhile drops the result).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [context, done] {
                if (context)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void TChannelWorker::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    // Queued behind every job already posted, so they all run before the thread ends.
    QThread* const thread = FThread.get();
    QMetaObject::invokeMethod(
        FReceiver.get(), [thread] { thread->quit(); }, Qt::QueuedConnection);
    FThread->wait();
    FThread.reset();
    FReceiver.reset();
}
