/*
 * Starts a test program with posix_spawn and tracks it until it ends. The constructor builds the
 * environment and gives the program a pipe as stdout, a uniquely named temporary file as stderr,
 * /dev/null as stdin, and default signal state. ReadSome alone moves pipe bytes into FOutput and
 * notices end of file; ReadFor, WaitForExit and ReadUntil loop over it. Once WaitForExit sets
 * FExit, Signal and the destructor leave the pid alone. The destructor kills an unreaped child,
 * closes the pipe and removes the error file.
 */
#include "tests/fakes/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Copies environ into a sorted map, then applies the changes: an empty value removes the variable,
// any other value adds or replaces it. Entries without '=' or with an empty name are dropped. For
// example, {"LANG": ""} removes LANG, and {"X": "1"} yields "X=1".
std::vector<QByteArray> EnvironmentWith(const TChildProcess::TEnvironment& changes)
{
    std::map<QByteArray, QByteArray> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const QByteArray text(*entry);
        const qsizetype equals = text.indexOf('=');
        if (equals > 0)
            variables[text.left(equals)] = text.mid(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.isEmpty())
            variables.erase(name.toUtf8());
        else
            variables[name.toUtf8()] = value.toUtf8();
    }
    std::vector<QByteArray> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + '=' + value);
    return result;
}

} // namespace

TChildProcess::TChildProcess(const QString& program, const QStringList& arguments,
                             const TEnvironment& environment)
    : FErrorPath(QDir::temp().filePath(
          QStringLiteral("pelorin-child-%1.err").arg(QUuid::createUuid().toString(QUuid::Id128))))
{
    int out[2];
    // O_CLOEXEC keeps the pipe out of other programs spawned meanwhile, while the dup2 copy on
    // stdout has the flag cleared. If pipe2 fails, FPid and FOutFd stay -1, so Started is false.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const QByteArray errorPath = QFile::encodeName(FErrorPath);
    // A UUID in the name keeps concurrent children apart. O_TRUNC starts the file empty, and 0600
    // limits it to the owner.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The program starts with the default signal handling, whatever the test process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    // argv[0] is the program path. argumentBytes and environmentBytes own the storage that argv
    // and envp point into, so they must outlive the posix_spawn call.
    std::vector<QByteArray> argumentBytes{path};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes = EnvironmentWith(environment);
    std::vector<char*> envp;
    for (QByteArray& entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // If the spawn fails, FPid stays -1. The read end is still kept, and it reaches end of file
    // once the write end is closed below.
    if (::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data()) == 0)
        FPid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FOutFd = out[0];
}

TChildProcess::~TChildProcess()
{
    // A child already reaped by WaitForExit is not signalled, since its pid may have been reused.
    if (FPid > 0 && !FExit) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
    CloseOutput();
    QFile::remove(FErrorPath);
}

bool TChildProcess::ReadSome(std::chrono::milliseconds timeout)
{
    if (FOutFd < 0) {
        // With the pipe closed, this sleeps up to 10 ms instead, so loops that call it do not
        // spin.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
        return false;
    }
    pollfd ready{FOutFd, POLLIN, 0};
    // A negative timeout is clamped to 0. A poll that times out or fails reads nothing.
    if (::poll(&ready, 1, int(std::max<long long>(timeout.count(), 0))) <= 0)
        return false;
    char buffer[65536];
    const ssize_t got = ::read(FOutFd, buffer, sizeof buffer);
    if (got > 0) {
        FOutput.append(buffer, got);
        return true;
    }
    if (got == 0) { // the program closed its end: nothing more will come
        ::close(FOutFd);
        FOutFd = -1;
    }
    // A read error leaves the descriptor open and reports nothing read.
    return false;
}

void TChildProcess::ReadFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while makes at least one 10 ms poll, even when the timeout is zero.
    do {
        ReadSome(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
}

void TChildProcess::CloseOutput()
{
    if (FOutFd >= 0)
        ::close(FOutFd);
    FOutFd = -1;
}

void TChildProcess::Signal(int signal) const
{
    if (FPid > 0 && !FExit)
        ::kill(FPid, signal);
}

std::optional<int> TChildProcess::WaitForExit(std::chrono::milliseconds timeout, TOutput output)
{
    if (FExit || FPid <= 0)
        return FExit;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            // An exit with code 3 gives 3, and a kill by SIGKILL (9) gives -9.
            FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            // After reaping, whatever is left in the pipe is drained without waiting, until a read
            // yields nothing.
            while (output == TOutput::Read && ReadSome(std::chrono::milliseconds(0))) {
            }
            return FExit;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        if (output == TOutput::Read)
            ReadSome(std::chrono::milliseconds(10));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

QByteArray TChildProcess::ErrorOutput() const
{
    QFile file(FErrorPath);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
