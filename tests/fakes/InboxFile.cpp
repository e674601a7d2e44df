/*
 * Reads a file that keeps being appended to, one batch at a time. ReadNew keeps a byte offset just
 * past the last line break it consumed, decodes each complete line as UTF-8 and sorts it through
 * ParseLine into messages or rejected lines.
 */
#include "tests/fakes/InboxFile.h"

#include <QFile>

#include <utility>

TInboxFile::TInboxFile(QString path)
    : FPath(std::move(path))
{
}

TInboxFile::TNews TInboxFile::ReadNew()
{
    TNews news;
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly))
        return news;
    if (file.size() < FOffset)
        FOffset = 0; // emptied and written anew
    if (!file.seek(FOffset))
        return news;
    const QByteArray added = file.readAll();
    // Example: the bytes "5|hi\n7|yo" read from offset 0 give lastBreak 4, so the offset moves to
    // 5 and only "5|hi" is parsed; "7|yo" is read again next time.
    const qsizetype lastBreak = added.lastIndexOf('\n');
    if (lastBreak < 0)
        return news;
    FOffset += lastBreak + 1;
    for (const QByteArray& bytes : added.left(lastBreak).split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        if (line.trimmed().isEmpty())
            continue;
        if (const std::optional<TMessage> message = ParseLine(line))
            news.Messages.push_back(*message);
        else
            news.Rejected.push_back(line);
    }
    return news;
}

// Example: " 42 |a|b\r" gives chat 42 and text "a|b", while "0|x" or "x|y" give nullopt.
std::optional<TInboxFile::TMessage> TInboxFile::ParseLine(const QString& line)
{
    QString text = line;
    if (text.endsWith(u'\r'))
        text.chop(1);
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 chatId = text.left(bar).trimmed().toLongLong(&ok);
    if (!ok || chatId == 0)
        return std::nullopt;
    return TMessage{chatId, text.mid(bar + 1)};
}
