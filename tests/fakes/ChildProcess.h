#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

#include <sys/types.h>

// A program started for a test with posix_spawn, which runs no code of ours between the fork and
// the exec: a multi-threaded test process (listeners, fake servers) may start programs, also under
// ThreadSanitizer, which refuses threads in a child forked from threads.
//
// Standard output is a pipe the test reads (or leaves unread, or closes, as a careless reader
// does); standard error goes to a file, so the program never waits for the test to read it.
class TChildProcess {
public:
    using TEnvironment = std::map<QString, QString>; // put over the test's own; empty value: unset

    TChildProcess(const QString& program, const QStringList& arguments, const TEnvironment& environment = {});
    ~TChildProcess(); // kills the program if it still runs

    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }

    // Reads what the program wrote to standard output until `done` holds for all read so far or
    // `timeout` passes; returns whether `done` held. Everything read stays in Output().
    template <typename TDone>
    bool ReadUntil(TDone done, std::chrono::milliseconds timeout);
    // Reads whatever is there within `timeout` (at least one poll).
    void ReadFor(std::chrono::milliseconds timeout);
    const QByteArray& Output() const { return FOutput; }
    // The test stops reading for good: the program's next write finds no reader.
    void CloseOutput();

    void Signal(int signal) const;
    enum class TOutput { Read, LeaveUnread };
    // The exit code, -signal when a signal ended it, nullopt while it still runs after `timeout`.
    // Standard output keeps being read meanwhile, unless closed or left unread (a stalled reader).
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout, TOutput output = TOutput::Read);

    QByteArray ErrorOutput() const;

private:
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t FPid = -1;
    int FOutFd = -1;
    std::optional<int> FExit;
    QByteArray FOutput;
    QString FErrorPath;
};

template <typename TDone>
bool TChildProcess::ReadUntil(TDone done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(FOutput)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        ReadSome(left);
    }
    return true;
}
