/*
 * Runs the writer thread. Write appends lines to FLines under FLock and wakes the thread only when
 * the queue was empty. Run takes the whole queue at once, puts a drop note before each line that
 * followed drops, and writes the batch through WriteOut outside the lock. A failed write either
 * ends the thread, when a stop's deadline has passed, or marks the reader gone, after which every
 * line is dropped and counted. Stop sets the deadline, wakes the thread and joins it; only the
 * first call does this.
 */
#include "core/ReportLineWriter.h"

#include "core/ReportLineOutput.h"
#include "core/ThreadEnd.h"
#include "core/ThreadName.h"

#include <utility>

TReportLineWriter::TReportLineWriter(int fd, std::size_t maxBufferedBytes, TDropNote dropNote)
    : FFd(fd)
    , FMaxBufferedBytes(maxBufferedBytes)
    , FDropNote(std::move(dropNote))
    , FThread([this] {
        SetCurrentThreadName("report-out");
        TThreadEnd threadEnd;
        Run();
    })
{
}

// With a zero limit the deadline is already reached, so a write that finds no room gives up at its
// first check.
TReportLineWriter::~TReportLineWriter() { Stop(std::chrono::milliseconds(0)); }

void TReportLineWriter::Write(QByteArray line)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(FLock);
        // Limit 1000 bytes with 900 buffered: a 200-byte line is dropped and counted, while a
        // 100-byte one fits.
        if (FStopping || FReaderGone || FBufferedBytes + std::size_t(line.size()) > FMaxBufferedBytes) {
            ++FDropped;
            return;
        }
        wasEmpty = FLines.empty();
        FBufferedBytes += std::size_t(line.size());
        // The line carries the drops since the previous queued line, so their note is written just
        // before it.
        FLines.push_back({std::move(line), FDropped});
        FDropped = 0;
    }
    // The writer sleeps only on an empty buffer: a busy reporter wakes it once, not per line.
    if (wasEmpty)
        FChanged.notify_one();
}

void TReportLineWriter::Stop(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(FLock);
        // A second Stop returns at once, so the thread is joined only once.
        if (FStopping)
            return;
        FStopping = true;
        FDeadline = std::chrono::steady_clock::now() + limit;
    }
    FChanged.notify_one();
    FThread.join();
}

std::size_t TReportLineWriter::Dropped() const
{
    std::lock_guard lock(FLock);
    std::size_t dropped = FDropped;
    for (const TEntry& entry : FLines)
        dropped += entry.DroppedBefore;
    return dropped;
}

void TReportLineWriter::Run()
{
    ReportLineOutput::PrepareWritingThread();
    for (;;) {
        std::deque<TEntry> batch;
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FStopping || !FLines.empty(); });
            if (FLines.empty()) {
                // Stopping: lines dropped at the very end are still said, if anyone reads.
                const std::size_t dropped = FDropped;
                const bool readerThere = !FReaderGone;
                lock.unlock();
                if (dropped > 0 && readerThere)
                    WriteOut(FDropNote(dropped));
                return;
            }
            // Everything waiting goes out in as few writes as the pipe allows.
            batch.swap(FLines);
            FBufferedBytes = 0;
        }
        QByteArray text;
        for (const TEntry& entry : batch) {
            if (entry.DroppedBefore > 0)
                text += FDropNote(entry.DroppedBefore);
            text += entry.Line;
        }
        if (!WriteOut(text)) {
            // Stalled past the deadline while stopping: the thread ends with this batch unwritten.
            if (StopDeadlinePassed())
                return;
            ReaderGone();
        }
    }
}

bool TReportLineWriter::StopDeadlinePassed() const
{
    std::lock_guard lock(FLock);
    return FStopping && std::chrono::steady_clock::now() >= FDeadline;
}

// Nothing written from now on would arrive: what waits and what comes is dropped and counted.
void TReportLineWriter::ReaderGone()
{
    std::lock_guard lock(FLock);
    FReaderGone = true;
    for (const TEntry& entry : FLines)
        FDropped += entry.DroppedBefore + 1;
    FLines.clear();
    FBufferedBytes = 0;
}

bool TReportLineWriter::WriteOut(const QByteArray& text)
{
    const char* data = text.constData();
    std::size_t left = std::size_t(text.size());
    while (left > 0) {
        const std::ptrdiff_t written =
            ReportLineOutput::WriteSome(FFd, data, left, [this] { return StopDeadlinePassed(); });
        if (written < 0)
            return false;
        data += written;
        left -= std::size_t(written);
    }
    return true;
}
