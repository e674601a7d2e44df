/*
 * Runs inside the test program when it is started with kOption, driving a TJournal at the given
 * path in one of two modes so the parent test can look at the file after a kill or a failing
 * write. Burst adds event-and-message pairs without end, begins every second message, and after
 * every fifth pair prints the pair's number once Written has returned for it, so each printed
 * number marks everything up to it as on disk. Full caps the file size a little above the fresh
 * journal and writes 4 KiB messages until OnDisk turns false. All output goes to stdout one
 * flushed line at a time, and the parent reads it from there.
 */
#include "tests/delivery/JournalChild.h"

#include "core/StatusSink.h"
#include "delivery/Journal.h"

#include <QDateTime>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace JournalChild {

namespace {

void PrintLine(const QString& line)
{
    // The flush puts each line in the pipe at once: stdout on a pipe is fully buffered, and a
    // process killed with SIGKILL would lose whatever was still in the buffer.
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int Burst(const QString& path)
{
    TStatusSink status;
    // The prefix keeps status reports apart from the bare numbers that the parent reads as
    // acknowledgements.
    status.SetLogState(
        [](Tobj, TStatus, const QString& text) { PrintLine(QStringLiteral("report ") + text); });
    TJournal journal(path, status);
    // The loop has no exit, so Burst never returns. Only a signal ends it.
    for (int i = 1;; ++i) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        journal.AddEvent(QStringLiteral("event %1").arg(i), now, false);
        const IJournal::TId message = journal.AddMessage({0,
                                                          IJournal::kChannelTelegram,
                                                          QStringLiteral("100"),
                                                          QStringLiteral("message %1").arg(i),
                                                          {},
                                                          now});
        // Even numbers are begun; the parent checks Begun against number % 2 for every
        // acknowledged message.
        if (i % 2 == 0)
            journal.Begin({message});
        if (i % 5 == 0) {
            // The number is printed only after Written returns, and the parent treats the last
            // whole printed number as on disk.
            journal.Written(message);
            PrintLine(QString::number(i));
        }
    }
}

int Full(const QString& path)
{
    TStatusSink status;
    status.SetLogState([](Tobj, TStatus, const QString& text) { PrintLine(text); });
    TJournal journal(path, status);
    // A write past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is set, at the current size plus 64 KiB; the hard limit stays infinite.
    const rlimit limit{rlim_t(QFileInfo(path).size() + 64 * 1024), RLIM_INFINITY};
    // Exit code 3 means the limit could not be set, 2 means an unknown mode, and 4 means the
    // journal stayed on disk for all 4096 messages (16 MiB, far past the 64 KiB of room). The
    // parent expects 0.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    const QString text(4096, u'x');
    for (int i = 0; i < 4096 && journal.OnDisk(); ++i) {
        const IJournal::TId message = journal.AddMessage(
            {0, IJournal::kChannelSms, QStringLiteral("+7"), text, {}, QDateTime::currentDateTimeUtc()});
        journal.Written(message);
        journal.Begin({message});
    }
    PrintLine(QStringLiteral("returned"));
    return journal.OnDisk() ? 4 : 0;
}

} // namespace

int Run(const QString& mode, const QString& path)
{
    if (mode == QLatin1String("burst"))
        return Burst(path);
    if (mode == QLatin1String("full"))
        return Full(path);
    return 2;
}

QStringList Arguments(const QString& mode, const QString& path)
{
    // kOption comes first, followed by the mode and the path, in the order Run is given them.
    return {QString::fromLatin1(kOption), mode, path};
}

} // namespace JournalChild
