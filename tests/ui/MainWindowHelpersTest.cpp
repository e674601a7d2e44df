/*
 * Checks the settings window's helper dialogs and template previews on a demo installation. It
 * covers that the example and filter dialogs are created hidden at start, and that the preview
 * under each template memo follows typing and fits inside the settings bar. It also checks that an
 * example picked by double-click lands only in the memo of the button that opened the dialog, and
 * that the filter editor edits the driver's filter. Helpers type text key by key, double-click
 * grid cells, and act on a modal window from a zero-delay timer that fires once the click's modal
 * loop is running.
 */
#include "ui/MainWindow.h"

#include "ui/MessFltr.h"
#include "ui/MessFrmt.h"
#include "ui/TemplatePreview.h"

#include "tests/fakes/DemoInstallation.h"
#include "tests/ui/QtPrinters.h"
#include "tests/ui/Screenshot.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Types into `widget` (QTest::keyClicks knows Latin-1 only).
void Type(QWidget& widget, const QString& text)
{
    // Each character is sent as its own key event carrying the character as text, so non-Latin
    // letters reach the widget. The key code is the character's upper-case code point.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

void DoubleClickCell(QTableWidget& grid, int row, int column)
{
    // The cell's centre in viewport coordinates. A single click comes before the double-click, as
    // a real double-click would arrive.
    const QPoint at = grid.visualRect(grid.model()->index(row, column)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Clicks `button` and does `act` on the modal window that it opens; true when one came up.
bool WithModalWindow(QPushButton& button, const std::function<void(QWidget&)>& act)
{
    bool acted = false;
    // The timer fires inside the modal dialog's event loop that the click starts. If no modal
    // window is up by then, act is not called and the result stays false.
    QTimer::singleShot(0, [&] {
        QWidget* const window = QApplication::activeModalWidget();
        if (!window)
            return;
        acted = true;
        act(*window);
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    // The click returns only after the modal loop ends, so acted already holds the timer's
    // outcome.
    return acted;
}

// The template that double-clicking row 1 of the examples grid puts into the memo; the
// example-button test compares against it.
const QString kSecondExample =
    QStringLiteral("$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&");

// The settings window on a demo installation, both channels off (nothing goes to the network).
class MainWindowHelpers : public ::testing::Test {
protected:
    MainWindowHelpers()
    {
        // Any error box fails the test, info boxes are ignored, and no tray is reported as
        // available.
        TFMainOptions options;
        options.AppPath = QStringLiteral(PELORIN_BIN_DIR "/KestravaPelorin");
        options.Driver.UdpPort = 0;
        options.ShowError = [](const QString& message) { ADD_FAILURE() << message.toStdString(); };
        options.ShowInfo = [](const QString&) {};
        options.TrayAvailable = [] { return false; };
        FWindow = std::make_unique<TFMain>(std::move(options));
        FWindow->show();
        // Waits until the window is exposed, so geometry checks see widgets that are already laid
        // out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    }

    template <typename T = QWidget>
    T& Control(const char* name) const
    {
        // A missing control throws with its name rather than returning null, so the test stops
        // with a clear message.
        T* const control = FWindow->findChild<T*>(QLatin1String(name));
        if (!control)
            throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }

    // Declared before the window, so the demo installation exists while the window is built and is
    // destroyed after it.
    TDemoInstallation FDemo;
    std::unique_ptr<TFMain> FWindow;
};

TEST_F(MainWindowHelpers, HelperWindowsAreCreatedAtStartHidden)
{
    // Only direct children are listed, so dialogs owned by other widgets do not count.
    const QList<QDialog*> dialogs = FWindow->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    QStringList names;
    for (const QDialog* dialog : dialogs) {
        names << dialog->objectName();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(dialog->isWindow());
    }
    // In the order of creation: the template examples, then the filter editor.
    EXPECT_EQ(names, QStringList({"FrmMessFrmt", "FrmMessFltr"}));
}

TEST_F(MainWindowHelpers, TemplatePreviewFollowsTypingUnderEachMemo)
{
    auto& tgMemo = Control<QPlainTextEdit>("MeTgMessFrm");
    auto& smsMemo = Control<QPlainTextEdit>("MeSmsRuMessFrm");
    auto& tgPreview = Control<TTemplatePreview>("TgMessFrmPreview");
    auto& smsPreview = Control<TTemplatePreview>("SmsRuMessFrmPreview");

    tgMemo.clear();
    Type(tgMemo, QStringLiteral("$Fn&$Mn&"));
    // The preview prefixes "Пример:" and shows the template filled with sample values.
    EXPECT_EQ(tgPreview.FullText(), QStringLiteral("Пример: Иван Вход "));
    smsMemo.clear();
    Type(smsMemo, QStringLiteral("$Ln&"));
    // For SMS the prefix also gives the number of parts, the encoding and the character count:
    // "Иванов " is 7 characters in one UCS-2 part.
    EXPECT_EQ(smsPreview.FullText(), QStringLiteral("Пример (1 СМС, UCS-2, 7 симв.): Иванов "));
    // After the separator field and 70 more letters the text is 77 characters, which the preview
    // counts as two parts.
    Type(smsMemo, QStringLiteral("$Ww&") + QString(70, u'ж'));
    EXPECT_TRUE(
        smsPreview.FullText().startsWith(QStringLiteral("Пример (2 СМС, UCS-2, 77 симв.): Иванов жжж")))
        << smsPreview.FullText().toStdString();

    // Each line sits right under its memo, inside the group bar's width, and moves no named control
    // out of it.
    const QWidget& bar = Control("GroupBar");
    // Maps a widget's rectangle into the group bar's coordinates, so controls from different
    // groups can be compared.
    const auto inBar = [&bar](const QWidget& widget) {
        return QRect(widget.mapTo(&bar, QPoint(0, 0)), widget.size());
    };
    for (const auto& [memo, preview] :
         {std::pair<const QWidget*, const QWidget*>{&tgMemo, &tgPreview}, {&smsMemo, &smsPreview}}) {
        if (!memo->isVisibleTo(&bar))
            continue; // in a closed group
        EXPECT_GT(inBar(*preview).top(), inBar(*memo).bottom());
        // The preview starts below its memo, and less than 12 pixels below its bottom edge.
        EXPECT_LT(inBar(*preview).top(), inBar(*memo).bottom() + 12);
    }
    EXPECT_LE(tgPreview.height(), 2 * tgPreview.fontMetrics().height());
    // The bar sits two parents below a scroll area whose width is fixed at 313.
    const QScrollArea* const scroll = qobject_cast<const QScrollArea*>(bar.parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->width(), 313);
    for (const char* name :
         {"ChAutoLoad", "ChLogUdp", "BtReactCreate", "BtMessFltr", "ChTgEn", "MeTgId", "BtTgFrmt",
          "MeTgMessFrm", "ChTgAdd", "BtTgAddUser", "MeTgAdd", "ChLogTg", "ChSmsRuEn", "MeSmsRuId",
          "BtSmsRuFrmt", "MeSmsRuMessFrm", "ChSmsRuAdd", "MeSmsRuAdd", "ChLogSmsRu"}) {
        const QWidget& control = Control(name);
        if (!control.isVisibleTo(&bar))
            continue; // in a closed group
        // Every visible named control lies within the scroll viewport's width, so the preview
        // lines push nothing out to the side.
        EXPECT_LE(inBar(control).right(), scroll->viewport()->width()) << name;
        EXPECT_GE(inBar(control).left(), 0) << name;
    }
    EXPECT_FALSE(SaveScreenshot(*FWindow, QStringLiteral("main-window-template-preview")).isEmpty());
}

TEST_F(MainWindowHelpers, ExampleButtonsOpenTheExamplesForTheirChannel)
{
    const struct {
        const char* Button;
        const char* Memo;
        const char* OtherMemo;
        const char* Preview;
    } cases[] = {
        {"BtTgFrmt", "MeTgMessFrm", "MeSmsRuMessFrm", "TgMessFrmPreview"},
        {"BtSmsRuFrmt", "MeSmsRuMessFrm", "MeTgMessFrm", "SmsRuMessFrmPreview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button);
        // Both memos start with the same template, so the test can tell that only the opening
        // button's memo changes.
        Control<QPlainTextEdit>("MeTgMessFrm").setPlainText(QStringLiteral("$Fn&"));
        Control<QPlainTextEdit>("MeSmsRuMessFrm").setPlainText(QStringLiteral("$Fn&"));
        QString opened;
        EXPECT_TRUE(WithModalWindow(Control<QPushButton>(c.Button), [&](QWidget& window) {
            opened = window.objectName();
            auto* const grid = window.findChild<QTableWidget*>(QStringLiteral("StFrmt"));
            ASSERT_NE(grid, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            // Double-clicking row 1 picks the second example and closes the dialog, which ends the
            // modal loop.
            DoubleClickCell(*grid, 1, 0);
        }));
        EXPECT_EQ(opened, QStringLiteral("FrmMessFrmt"));
        // The examples dialog is hidden again, not destroyed: it is still found by its object
        // name.
        EXPECT_FALSE(Control(opened.toLatin1().constData()).isVisible());
        EXPECT_EQ(Control<QPlainTextEdit>(c.Memo).toPlainText(), kSecondExample);
        EXPECT_EQ(Control<QPlainTextEdit>(c.OtherMemo).toPlainText(), QStringLiteral("$Fn&"));
        EXPECT_TRUE(Control<TTemplatePreview>(c.Preview).FullText().endsWith(
            QStringLiteral("14/11 13.30 Иванов Иван Иванович Вход Турникет ")))
            << Control<TTemplatePreview>(c.Preview).FullText().toStdString();
    }
}

TEST_F(MainWindowHelpers, FilterButtonOpensTheEditorOnTheDriver)
{
    ASSERT_NE(FWindow->Driver(), nullptr);
    // The filter is set on the driver before the editor opens, so the editor starts from it. The
    // text typed later is appended at the end.
    FWindow->Driver()->SetMessFltr(QStringLiteral("Склад=DriversId$D0000002-0000-4000-8000-000000000002"));
    int devices = 0;
    EXPECT_TRUE(WithModalWindow(Control<QPushButton>("BtMessFltr"), [&](QWidget& window) {
        EXPECT_EQ(window.objectName(), QStringLiteral("FrmMessFltr"));
        auto* const grid = window.findChild<QTableWidget*>(QStringLiteral("GrdDrv"));
        auto* const memo = window.findChild<QPlainTextEdit*>(QStringLiteral("MeMessFltr"));
        ASSERT_TRUE(grid && memo);
        // The device grid fills asynchronously, so the test waits up to 10 seconds for rows; the
        // demo installation has four devices.
        EXPECT_TRUE(QTest::qWaitFor([&] { return grid->rowCount() > 0; }, 10000));
        devices = grid->rowCount();
        memo->moveCursor(QTextCursor::End);
        Type(*memo, QStringLiteral("$SubTypesId$26"));
        // The editor is left with Escape, yet the check after the dialog shows the typed tail has
        // reached the driver's filter.
        QTest::keyClick(&window, Qt::Key_Escape);
    }));
    EXPECT_EQ(devices, 4);
    EXPECT_EQ(FWindow->Driver()->MessFltr(),
              QStringLiteral("Склад=DriversId$D0000002-0000-4000-8000-000000000002$SubTypesId$26"));
}

} // namespace
