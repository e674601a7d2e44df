#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes lines to a file descriptor (standard output of the headless program) from a thread of its
// own, so that a reader that stalls or goes away never holds the threads that report. Lines wait
// in a bounded buffer; when it is full, or the reader is gone, new lines are dropped and counted,
// and the count is written once as soon as writing works again.
//
// The descriptor is never switched to non-blocking mode (it may be shared with a terminal or a
// parent); instead every write waits for room with a time limit and is at most PIPE_BUF bytes, so
// a pipe's write never blocks and a stop is never held by a stalled reader.
class TReportLineWriter {
public:
    // The line that says how many lines were dropped.
    using TDropNote = std::function<QByteArray(std::size_t dropped)>;

    TReportLineWriter(int fd, std::size_t maxBufferedBytes, TDropNote dropNote);
    ~TReportLineWriter(); // Stop with no time for what is still buffered

    TReportLineWriter(const TReportLineWriter&) = delete;
    TReportLineWriter& operator=(const TReportLineWriter&) = delete;

    // Queues one line (with its line break); never blocks on the reader.
    void Write(QByteArray line);

    // Writes what is buffered while the reader takes it, for at most `limit`, then ends the thread.
    // Lines written afterwards are dropped.
    void Stop(std::chrono::milliseconds limit);

    std::size_t Dropped() const; // lines dropped and not yet followed by a written note

private:
    struct TEntry {
        QByteArray Line;
        std::size_t DroppedBefore = 0; // lines dropped between the one before and this one
    };

    void Run();
    // Writes the whole text; false when the reader is gone, or stalled past the stop's deadline.
    bool WriteOut(const QByteArray& text);
    bool StopDeadlinePassed() const;
    void ReaderGone();

    const int FFd;
    const std::size_t FMaxBufferedBytes;
    const TDropNote FDropNote;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TEntry> FLines;
    std::size_t FBufferedBytes = 0;
    std::size_t FDropped = 0;
    bool FStopping = false;
    bool FReaderGone = false;
    std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::time_point::max();
    std::thread FThread; // last: started when everything it uses exists
};
