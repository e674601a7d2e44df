#pragma once

#include <QString>
#include <QStringList>

// The journal test program started as a child of itself, for what only a separate process can
// show: what is on disk after the process is killed, and a file size limit that makes writes fail.
namespace JournalChild {

// The argument that selects a child mode; the mode's name and the journal's path follow it.
inline constexpr const char* kOption = "--journal-child";

// Modes:
// - "burst": events (datagram "event <i>") each with one message (text "message <i>"), the message
//   of every even event begun; after every fifth event, once it is on disk, prints "<i>\n". Runs
//   until killed.
// - "full": a file size limit a little above the new journal's size, then messages of 4 KiB until
//   the journal leaves the disk; prints each status report on a line of its own, then "returned".
int Run(const QString& mode, const QString& path);

// The arguments that start the test program in `mode` on the journal at `path`.
QStringList Arguments(const QString& mode, const QString& path);

} // namespace JournalChild
