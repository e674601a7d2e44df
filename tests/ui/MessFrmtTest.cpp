/*
 * Tests the template-examples window TFrmMessFrmt by sending it real widget events. The tests
 * cover its texts and layout, its centring over the parent, and the splitter. They also check that
 * a double click on a grid row passes that row's template to one of two callbacks, chosen by
 * SetTarget, and then hides the window. TExamples keeps the two strings those callbacks overwrite,
 * so each case reads them to see which memo was written. The preview label is compared with
 * TPreviewCommand::Preview, so the window and the command line are held to the same text.
 */
#include "ui/MessFrmt.h"

#include "app/PreviewCommand.h"

#include "tests/ui/QtPrinters.h"
#include "tests/ui/Screenshot.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The templates expected in grid column 0, one per row. The first test also measures the third one
// against the width of column 0.
const QStringList kTemplates{
    QStringLiteral("$Th&hh$Ww&.$Tn&nn$Ww& $Fn&$Mn&$Ww&через $Dn&$Dd&dd$Ww&/$Dm&mm"),
    QStringLiteral("$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&"),
    QStringLiteral("$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&$Ww& Температура: $$Wt&"),
};
// The messages expected in column 1, in the same row order as kTemplates.
const QStringList kMessages{
    QStringLiteral("13.30 Иван Вход через Турникет 14/11"),
    QStringLiteral("14/11 13.30 Иванов Иван Иванович Вход Турникет"),
    QStringLiteral("14/11 13.30 Иванов Иван Иванович Вход Турникет Температура: 37,2"),
};

// Two template memos standing in for the main window's, and the examples window writing into them.
struct TExamples {
    // Tg and SmsRu start with different texts, so a case can tell which one a callback overwrote.
    QString Tg = QStringLiteral("tg before");
    QString SmsRu = QStringLiteral("sms before");
    // The first callback writes Tg and the second writes SmsRu. Both capture this, so a TExamples
    // is only ever used where it was built.
    std::unique_ptr<TFrmMessFrmt> Window = std::make_unique<TFrmMessFrmt>(
        [this](const QString& text) { Tg = text; }, [this](const QString& text) { SmsRu = text; });

    // The target is set before show(), so this opening copies for it. The wait for an active
    // window lets later synthetic mouse events reach the window; if it fails, the failure is
    // recorded and the test goes on.
    void Open(int target)
    {
        Window->SetTarget(target);
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    }
};

// As a mouse does it: a click, then the second press that makes it a double click.
void DoubleClick(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

void DoubleClickCell(QTableWidget& grid, int row, int column)
{
    // visualRect is in viewport coordinates, so the events go to the viewport rather than to the
    // table widget itself.
    DoubleClick(grid.viewport(), grid.visualRect(grid.model()->index(row, column)).center());
}

void DoubleClickHeader(QTableWidget& grid, int column)
{
    QHeaderView& header = *grid.horizontalHeader();
    // sectionViewportPosition gives the section's left edge in the header viewport, and half the
    // section size is added to it. For example, a section at 0 that is 300 wide gives x = 150.
    const QPoint centre(header.sectionViewportPosition(column) + header.sectionSize(column) / 2,
                        header.height() / 2);
    DoubleClick(header.viewport(), centre);
}

TEST(TemplateExamples, WindowAsTheOperatorSeesIt)
{
    // Centred over the main window (the offscreen screen is small: a small main window stands in).
    QWidget mainWindow;
    // The main window's geometry is fixed, so its centre (400, 240) is known to the check below.
    mainWindow.setGeometry(150, 90, 500, 300);
    mainWindow.show();
    // The callbacks are null because this test never double-clicks.
    TFrmMessFrmt window(nullptr, nullptr, &mainWindow);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.geometry().center(), mainWindow.geometry().center());
    // The window is hidden, then resized to its designed 885×417 for the remaining checks. The
    // centring was checked at 300×200, which fits the small offscreen screen.
    window.hide();
    window.resize(885, 417);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Примеры шаблонов сообщений"));
    EXPECT_EQ(window.size(), QSize(885, 417));
    // For each of the window, the grid and the memo, the object name and the accessible
    // description must both equal the given name.
    for (const auto& [widget, name] : {std::pair<const QWidget*, const char*>{&window, "FrmMessFrmt"},
                                       {&window.StFrmt(), "StFrmt"},
                                       {&window.MeFrmt(), "meFrmt"}}) {
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(name));
        EXPECT_EQ(widget->accessibleDescription(), QString::fromLatin1(name));
    }

    const QTableWidget& grid = window.StFrmt();
    ASSERT_EQ(grid.columnCount(), 2);
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), QStringLiteral("Текст шаблона"));
    EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), QStringLiteral("Текст сообщения"));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(grid.item(row, 0)->text(), kTemplates[row]);
        EXPECT_EQ(grid.item(row, 1)->text(), kMessages[row]);
    }
    EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    // Column 0 must be at least as wide as the third template plus a margin of 10 pixels.
    EXPECT_GE(grid.columnWidth(0), QFontMetrics(grid.font()).horizontalAdvance(kTemplates[2]) + 10);

    EXPECT_TRUE(window.MeFrmt().isReadOnly());
    // The help memo is compared line by line. The empty string stands for the blank line after the
    // heading.
    EXPECT_EQ(window.MeFrmt().toPlainText().split(u'\n'),
              QStringList({
                  "Доступные теги:",
                  "",
                  "Фамилия, Имя, Отчество: $Fn&  $Ln&  $Sn&",
                  "Фамилия, Имя, Отчество (сокращение до первой буквы и точка): $Fw&  $Lw&  $Sw&",
                  "Имя точки доступа, Событие: $Dn& $Mn&",
                  "Произвольный текст: $Ww&",
                  "Измерения: $Wt& (температура)",
                  "Часы (после тега следует задание формата h или hh), Минуты  (после тега следует задание "
                  "формата n или nn): $Th& $Tn&",
                  "День (d или dd), Месяц (m или mm), Год (yy или yyyy): $Dy& $Dm& $Dd&",
              }));

    // The divider 220 pixels down the split; a taller window gives the grid the difference.
    EXPECT_EQ(window.Split().sizes().front(), 220);
    // The splitter must start 29 pixels below the top of the window.
    EXPECT_EQ(window.Split().y(), 29);
    const int memoHeight = window.MeFrmt().height();
    // The window grows by 100 pixels. The memo keeps its height and the grid's pane grows from 220
    // to 320.
    window.resize(885, 517);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.MeFrmt().height(), memoHeight);
    EXPECT_EQ(window.Split().sizes().front(), 320);
    // The designed size is restored before the window goes away.
    window.resize(885, 417);
}

TEST(TemplateExamples, DoubleClickCopiesToTheTargetAndCloses)
{
    const QString before = QStringLiteral("before");
    // Target 1 writes Tg, target 2 writes SmsRu, and 0 or 3 writes neither. Either column of a row
    // copies that row's template.
    const struct {
        const char* Name;
        int Target;
        int Row; // -1: the header
        int Column;
        QString Tg, SmsRu;
        bool Closed;
    } cases[] = {
        {"Telegram, example 2, template column", 1, 1, 0, kTemplates[1], before, true},
        {"Telegram, example 2, message column", 1, 1, 1, kTemplates[1], before, true},
        {"SMS, example 3", 2, 2, 1, before, kTemplates[2], true},
        {"SMS, example 1", 2, 0, 0, before, kTemplates[0], true},
        {"Telegram, header", 1, -1, 0, before, before, false},
        {"SMS, header", 2, -1, 1, before, before, false},
        {"no target copies nothing but closes", 0, 1, 0, before, before, true},
        {"unknown target copies nothing but closes", 3, 2, 1, before, before, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new TExamples for each case, so every case starts with a new window.
        TExamples examples;
        // Both strings are set to the same text, so a single expected value covers a memo that was
        // left alone.
        examples.Tg = examples.SmsRu = before;
        examples.Open(c.Target);
        if (c.Row < 0)
            DoubleClickHeader(examples.Window->StFrmt(), c.Column);
        else
            DoubleClickCell(examples.Window->StFrmt(), c.Row, c.Column);
        EXPECT_EQ(examples.Tg, c.Tg);
        EXPECT_EQ(examples.SmsRu, c.SmsRu);
        // A cell double click closes the window even when nothing is copied. A header double click
        // leaves it open.
        EXPECT_EQ(examples.Window->isVisible(), !c.Closed);
    }
}

TEST(TemplateExamples, PreviewOfTheExampleUnderTheCursor)
{
    TExamples examples;
    QTableWidget& grid = examples.Window->StFrmt();
    const QLabel& preview = examples.Window->Preview();

    // Target 2 is the SMS target, so the preview also shows the SMS size.
    examples.Open(2);
    // The window has settled (the grid took the focus and its first row); then the pointer comes
    // into the grid over example 1 and moves down to example 3.
    grid.setFocus();
    // A short wait lets focus and the first row settle before the pointer moves.
    QTest::qWait(50);
    // (The template column: the message column lies beyond the small offscreen screen's edge.)
    QTest::mouseMove(grid.viewport(), grid.visualRect(grid.model()->index(0, 0)).center());
    QTest::mouseMove(grid.viewport(), grid.visualRect(grid.model()->index(2, 0)).center());
    // The preview follows the hovered row, which can lag, so the test polls for up to 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.text().startsWith(QStringLiteral("Пример 3")); }, 2000))
        << preview.text().toStdString();
    // The two spaces come from the trailing space the field tags emit plus the literal space in
    // the third template.
    EXPECT_TRUE(preview.text().contains(QStringLiteral("Иванов Иван Иванович Вход Турникет  Температура: ")));
    EXPECT_TRUE(preview.text().contains(QStringLiteral("СМС, UCS-2"))) << preview.text().toStdString();
    // Changing the current cell updates the preview at once, without any wait.
    grid.setCurrentCell(1, 0);
    EXPECT_TRUE(preview.text().startsWith(QStringLiteral("Пример 2"))) << preview.text().toStdString();
    EXPECT_TRUE(preview.text().contains(TPreviewCommand::Preview(kTemplates[1]).Text));
    EXPECT_FALSE(SaveScreenshot(*examples.Window, QStringLiteral("template-examples")).isEmpty());
    examples.Window->close();

    // For Telegram the size as SMS is beside the point.
    examples.Open(1);
    grid.setCurrentCell(0, 0);
    EXPECT_TRUE(preview.text().contains(TPreviewCommand::Preview(kTemplates[0]).Text));
    EXPECT_FALSE(preview.text().contains(QStringLiteral("СМС"))) << preview.text().toStdString();
}

TEST(TemplateExamples, ClosingWithoutDoubleClickLeavesBothMemos)
{
    TExamples examples;
    examples.Open(1);
    QTest::mouseClick(
        examples.Window->StFrmt().viewport(), Qt::LeftButton, Qt::NoModifier,
        examples.Window->StFrmt().visualItemRect(examples.Window->StFrmt().item(2, 0)).center());
    // The single click only selects row 2; it does not copy.
    EXPECT_EQ(examples.Window->StFrmt().currentRow(), 2);
    // Escape hides the window without calling either callback.
    QTest::keyClick(examples.Window.get(), Qt::Key_Escape);
    EXPECT_FALSE(examples.Window->isVisible());
    EXPECT_EQ(examples.Tg, QStringLiteral("tg before"));
    EXPECT_EQ(examples.SmsRu, QStringLiteral("sms before"));

    // Reused: the next opening shows the examples again and copies for the new target.
    examples.Open(2);
    DoubleClickCell(examples.Window->StFrmt(), 0, 1);
    EXPECT_EQ(examples.SmsRu, kTemplates[0]);
    EXPECT_EQ(examples.Tg, QStringLiteral("tg before"));
}

} // namespace
