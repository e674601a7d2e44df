/*
 * Tests TInboxFile, a fake that reads "id|text" lines. It covers which lines ParseLine accepts or
 * refuses, and how ReadNew reads a file that grows, stops mid-line, and is then removed and
 * written again.
 */
#include "tests/fakes/InboxFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TMessage = TInboxFile::TMessage;

TEST(InboxFile, LineForms)
{
    // Each case pairs an input line with what ParseLine should give. The id is trimmed and only
    // the first bar splits, so later bars stay in the text. A trailing \r is dropped. nullopt
    // marks a refused line: a zero id, a non-numeric id or no bar.
    const struct {
        QString Line;
        std::optional<TMessage> Message;
    } cases[]{
        {QStringLiteral("5550001|4821"), TMessage{5550001, QStringLiteral("4821")}},
        {QStringLiteral(" -1001234 |a|b"), TMessage{-1001234, QStringLiteral("a|b")}},
        {QStringLiteral("42|привет\r"), TMessage{42, QStringLiteral("привет")}},
        {QStringLiteral("42|"), TMessage{42, QString()}},
        {QStringLiteral("0|text"), std::nullopt},
        {QStringLiteral("abc|text"), std::nullopt},
        {QStringLiteral("42 text"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TInboxFile::ParseLine(c.Line), c.Message) << c.Line.toStdString();
}

// Lines are taken as they are appended, each once; a half-written line waits for its end.
TEST(InboxFile, ReadsWhatIsAppendedOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inbox.txt"));
    TInboxFile inbox(path);
    EXPECT_TRUE(inbox.ReadNew().Messages.empty()) << "no file yet";

    const auto append = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    // This holds one good line and one malformed line, which goes to Rejected. The blank line
    // lands in neither list. The tail "222|вто" has no newline, so it is held back until a later
    // read.
    append("111|первое\nневерная строка\n\n222|вто");
    TInboxFile::TNews news = inbox.ReadNew();
    EXPECT_EQ(news.Messages, (std::vector<TMessage>{{111, QStringLiteral("первое")}}));
    EXPECT_EQ(news.Rejected, (std::vector<QString>{QStringLiteral("неверная строка")}));

    // This completes the held fragment, so the two pieces come back joined as one message,
    // "222|второе".
    append("рое\n");
    news = inbox.ReadNew();
    EXPECT_EQ(news.Messages, (std::vector<TMessage>{{222, QStringLiteral("второе")}}));
    EXPECT_TRUE(inbox.ReadNew().Messages.empty());

    // Written anew from the start.
    QFile::remove(path);
    append("333|снова\n");
    // The new file is shorter than what was already consumed from the old one, yet its line still
    // comes back.
    EXPECT_EQ(inbox.ReadNew().Messages, (std::vector<TMessage>{{333, QStringLiteral("снова")}}));
}

} // namespace
