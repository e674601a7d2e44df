/*
 * Tests TTemplatePreview, a label that follows a QPlainTextEdit. It shows "Пример: " and the
 * sample message the template yields; for SMS it also shows parts, encoding and character count.
 * The sample matches the first line of TPreviewCommand::Run. In a narrow layout the label is
 * shortened to one line, while FullText keeps the whole text.
 */
#include "ui/TemplatePreview.h"

#include "app/PreviewCommand.h"

#include "tests/ui/QtPrinters.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Types into `widget` (QTest::keyClicks knows Latin-1 only).
void Type(QWidget& widget, const QString& text)
{
    // Each character becomes one key click. The key code comes from the upper-case character and
    // the event text is the character itself, so Cyrillic and "$" arrive as typed.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

// The first line of `KestravaPelorin --preview TEMPLATE`.
QString PreviewProgramText(const QString& templ)
{
    // Run is called without its second argument, and only the first output line is kept.
    return TPreviewCommand::Run(templ, std::nullopt).Output.section(u'\n', 0, 0);
}

TEST(TemplatePreview, FollowsTheMemoAsTheOperatorTypes)
{
    // "$Ww&Door$Th&hh" gives "Door13", six characters that fit GSM-7. Four name triples give 84
    // characters, shown as two UCS-2 parts. An empty memo falls back to the preview command's
    // default template.
    const struct {
        const char* Name;
        QString Typed;
        QString Telegram; // the line under the Telegram template
        QString Sms;      // the line under the SMS template
    } cases[] = {
        {"first name", QStringLiteral("$Fn&"), QStringLiteral("Пример: Иван "),
         QStringLiteral("Пример (1 СМС, UCS-2, 5 симв.): Иван ")},
        {"Latin text", QStringLiteral("$Ww&Door$Th&hh"), QStringLiteral("Пример: Door13"),
         QStringLiteral("Пример (1 СМС, GSM-7, 6 симв.): Door13")},
        {"long Cyrillic text in two parts", QStringLiteral("$Ln&$Fn&$Sn&").repeated(4),
         QStringLiteral("Пример: ") + QStringLiteral("Иванов Иван Иванович ").repeated(4),
         QStringLiteral("Пример (2 СМС, UCS-2, 84 симв.): ") +
             QStringLiteral("Иванов Иван Иванович ").repeated(4)},
        {"empty memo: the default template", QString(),
         QStringLiteral("Пример: ") + PreviewProgramText(QString()),
         QStringLiteral("Пример (") + SmsSizeText(TPreviewCommand::Preview(QString()).Size) +
             QStringLiteral("): ") + PreviewProgramText(QString())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // New memos and previews for each case, so no typing carries over.
        QPlainTextEdit tgMemo, smsMemo;
        TTemplatePreview tg(TTemplatePreview::Telegram), sms(TTemplatePreview::Sms);
        tg.Follow(tgMemo);
        sms.Follow(smsMemo);
        Type(tgMemo, c.Typed);
        Type(smsMemo, c.Typed);
        EXPECT_EQ(tg.FullText(), c.Telegram);
        EXPECT_EQ(sms.FullText(), c.Sms);
        // The same text as the command line's preview.
        EXPECT_TRUE(tg.FullText().endsWith(PreviewProgramText(c.Typed)));
        // The Telegram preview's tooltip holds the same full text.
        EXPECT_EQ(tg.toolTip(), c.Telegram);
    }
}

TEST(TemplatePreview, StaysOnOneLineInItsWidth)
{
    QWidget bar;
    // The fixed width of 262 pixels is narrower than the preview of this long template.
    bar.setFixedWidth(262);
    auto* const layout = new QVBoxLayout(&bar);
    auto* const memo = new QPlainTextEdit;
    auto* const preview = new TTemplatePreview(TTemplatePreview::Sms);
    layout->addWidget(memo);
    layout->addWidget(preview);
    preview->Follow(*memo);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    memo->setPlainText(QStringLiteral("$Ln&$Fn&$Sn&$Mn&$Dn&$Ww& $Dd&dd.$Dm&mm.$Dy&yyyy $Th&hh:$Tn&nn"));
    EXPECT_TRUE(preview->FullText().contains(QStringLiteral("Иванов Иван Иванович Вход Турникет")))
        << preview->FullText().toStdString();
    // The preview must not widen its container.
    EXPECT_EQ(bar.width(), 262);
    EXPECT_LE(preview->width(), 262);
    // The shown text ends in an ellipsis and fits the label's width, while FullText still holds
    // the whole sample.
    EXPECT_TRUE(preview->text().endsWith(QStringLiteral("…"))) << preview->text().toStdString();
    EXPECT_LE(preview->fontMetrics().horizontalAdvance(preview->text()), preview->width());
    // The label stays at most two font heights tall, so the text is not wrapped.
    EXPECT_LE(preview->height(), 2 * preview->fontMetrics().height());
}

} // namespace
