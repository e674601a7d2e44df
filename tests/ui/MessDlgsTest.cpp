/*
 * Checks the message dialogs that MessDlgCreate builds and that MessDlg, MessDlgPos and
 * MessDlgInfo show modally. The checks cover layout in dialog units, captions and button texts in
 * both languages, accessibility names, default and cancel buttons, return codes for keys and
 * clicks, placement, and the finished look. Expected geometry is recomputed here from MessDlgFont
 * through ExpectedUnits rather than read from the dialog code. Modal entry points block in their
 * own event loop, so WithModalDialog queues the interaction through a zero-delay timer that runs
 * inside that loop.
 */
#include "ui/MessDlgs.h"

#include "tests/ui/QtPrinters.h"
#include "tests/ui/Screenshot.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kCaptureText =
    QStringLiteral("Для добавления получателя отправьте в течении 10 сек. сообщение боту: 4711");

// The dialog's lengths, from the dialog font's letters as dialog units are defined.
struct TUnits {
    int HorzMargin, VertMargin, HorzSpacing, VertSpacing, ButtonWidth, ButtonHeight, ButtonGap;
};

TUnits ExpectedUnits()
{
    // Uses the same font the dialog uses, so the expected lengths track whatever font the platform
    // resolves.
    const QFontMetrics metrics(MessDlgFont());
    // Integer division truncates the average letter width, e.g. a total advance of 364 gives 7.
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
        52;
    const int height = metrics.height();
    // Each length is n base units over d, rounded, e.g. with width 7 and height 16: margins 14 and
    // 16, spacings 18 and 20, button 88 by 28, gap 7.
    const auto units = [](int n, int base, int d) { return qRound(double(n) * base / d); };
    return {units(8, width, 4),  units(8, height, 8),  units(10, width, 4), units(10, height, 8),
            units(50, width, 4), units(14, height, 8), units(4, width, 4)};
}

// Only the primary screen is used, both for the half-screen wrap limit and for centring.
QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }

// The dialog's buttons, left to right.
std::vector<QPushButton*> Buttons(const QDialog& dialog)
{
    std::vector<QPushButton*> buttons;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        buttons.push_back(button);
    // findChildren gives no layout order, so buttons are sorted by x to compare against
    // left-to-right expectations.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return buttons;
}

QStringList Texts(const std::vector<QPushButton*>& buttons)
{
    QStringList texts;
    for (const QPushButton* button : buttons)
        texts << button->text();
    return texts;
}

QStringList Names(const std::vector<QPushButton*>& buttons)
{
    QStringList names;
    for (const QPushButton* button : buttons)
        names << button->objectName();
    return names;
}

// Runs `entry` (which shows a modal dialog) and does `act` on the dialog once it is up.
int WithModalDialog(const std::function<int()>& entry, const std::function<void(QWidget&)>& act)
{
    bool acted = false;
    // A zero-delay timer fires only once an event loop runs, which here is the loop the modal
    // dialog starts inside entry().
    QTimer::singleShot(0, [&] {
        QWidget* const dialog = QApplication::activeModalWidget();
        // If no modal widget is active when the timer fires, nothing is done and the check after
        // entry() reports the failure.
        if (!dialog)
            return;
        acted = true;
        // Keys must reach an active window, so the dialog is given time to become active before
        // act runs.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        act(*dialog);
    });
    // Blocks until the dialog closes, which act has to bring about.
    const int result = entry();
    EXPECT_TRUE(acted) << "no modal dialog came up";
    return result;
}

// A key goes where the operator's key would go: to the widget that has the focus.
void PressKey(QWidget& dialog, Qt::Key key)
{
    // Falls back to the dialog itself when nothing inside it has focus.
    QWidget* const target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

TEST(MessDlgs, GeometryFollowsTextIconAndButtonRow)
{
    // Eight repeats make the text long enough that it must wrap at the half-screen width limit.
    const QString longText =
        QStringLiteral("Сервер данных не отвечает, события будут доставлены позже. ").repeated(8);
    const struct {
        const char* Name;
        QString Msg;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        // ButtonRowWins is checked against the computed widths, so each case also proves the
        // expected branch was taken.
        bool ButtonRowWins; // the button row, not the text, decides the width
        // Wrapped cases need at least three lines and the others fewer than two.
        bool Wrapped;
    } cases[] = {
        {"short text, one button", QStringLiteral("Готово"), mtInformation, {mbOK}, true, false},
        {"short text without icon", QStringLiteral("Ok"), mtCustom, {mbOK}, true, false},
        {"long text wraps at half the screen", longText, mtWarning, {mbOK}, false, true},
        {"button row wider than the text", QStringLiteral("Удалить?"), mtConfirmation,
         mbYes | mbNo | mbCancel | mbAbort | mbRetry, true, false},
        {"no buttons", QStringLiteral("Подождите"), mtError, {}, false, false},
    };
    const TUnits units = ExpectedUnits();
    const QRect screen = Screen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<TMessDlg> dialog = MessDlgCreate(c.Msg, c.Type, c.Buttons, MsgDlgLangRussian);
        const auto* const message = dialog->findChild<QLabel*>(QStringLiteral("Message"));
        const auto* const image = dialog->findChild<QLabel*>(QStringLiteral("Image"));
        ASSERT_NE(message, nullptr);

        const int textWidth = message->width();
        const int textHeight = message->height() / 2;
        const int lineHeight = QFontMetrics(MessDlgFont()).height();
        // No message wider than half the screen, wrapped or not.
        EXPECT_LE(textWidth, screen.width() / 2);
        if (c.Wrapped)
            EXPECT_GE(textHeight, 3 * lineHeight);
        else
            EXPECT_LT(textHeight, 2 * lineHeight);

        // Every type but mtCustom carries a 32 by 32 icon, and only those dialogs have an Image
        // child.
        const bool hasIcon = c.Type != mtCustom;
        EXPECT_EQ(image != nullptr, hasIcon);
        // The icon sits left of the text with HorzSpacing between them, e.g. text 200, spacing 18
        // gives a block 250 wide.
        const int blockWidth = hasIcon ? textWidth + units.HorzSpacing + 32 : textWidth;
        const int blockHeight = hasIcon ? std::max(textHeight, 32) : textHeight;
        const int count = int(Buttons(*dialog).size());
        // An empty button set gives a zero-width row; otherwise, e.g. five buttons of 88 with gaps
        // of 7 take 5*88+4*7 = 468.
        const int rowWidth = count ? count * units.ButtonWidth + (count - 1) * units.ButtonGap : 0;
        EXPECT_EQ(rowWidth > blockWidth, c.ButtonRowWins);

        // The wider of the text block and the button row decides the width, plus a margin on each
        // side.
        EXPECT_EQ(dialog->width(), std::max(blockWidth, rowWidth) + 2 * units.HorzMargin);
        // The height always includes one button row and its spacing, even in the case without
        // buttons.
        EXPECT_EQ(dialog->height(),
                  blockHeight + units.ButtonHeight + units.VertSpacing + 2 * units.VertMargin);
        // A freshly created dialog is already centred on the screen, with integer halving on both
        // sides.
        EXPECT_EQ(dialog->pos(), QPoint(screen.width() / 2 - dialog->width() / 2,
                                        screen.height() / 2 - dialog->height() / 2));

        if (image) {
            EXPECT_EQ(image->geometry(), QRect(units.HorzMargin, units.VertMargin, 32, 32));
        }
        // With an icon this puts the text HorzSpacing+32 past the left margin; without one it
        // starts at the margin.
        EXPECT_EQ(message->pos(), QPoint(blockWidth - textWidth + units.HorzMargin, units.VertMargin));

        // The button row is centred in the dialog, the leftover width halved with integer
        // division.
        int left = (dialog->width() - rowWidth) / 2;
        for (const QPushButton* button : Buttons(*dialog)) {
            SCOPED_TRACE(button->objectName().toStdString());
            // Buttons sit below the taller of text and icon, one VertSpacing down, each the fixed
            // button size.
            EXPECT_EQ(button->geometry(), QRect(left, blockHeight + units.VertMargin + units.VertSpacing,
                                                units.ButtonWidth, units.ButtonHeight));
            left += units.ButtonWidth + units.ButtonGap;
        }
    }
}

TEST(MessDlgs, CaptionsInBothLanguages)
{
    const struct {
        TMsgDlgType Type;
        const char16_t* English;
        const char16_t* Russian;
    } types[] = {
        {mtWarning, u"Warning", u"Предупреждение"},
        {mtError, u"Error", u"Ошибка"},
        {mtInformation, u"Information", u"Информация"},
        {mtConfirmation, u"Confirm", u"Подтверждение"},
    };
    for (const auto& t : types) {
        // Language 0 gives the English captions and 1 the Russian ones.
        EXPECT_EQ(MessDlgCreate(QStringLiteral("x"), t.Type, {mbOK}, 0)->windowTitle(),
                  QString::fromUtf16(t.English));
        EXPECT_EQ(MessDlgCreate(QStringLiteral("x"), t.Type, {mbOK}, 1)->windowTitle(),
                  QString::fromUtf16(t.Russian));
    }
    // An mtCustom dialog takes the application display name as its caption, whatever the language.
    QApplication::setApplicationDisplayName(QStringLiteral("KestravaPelorin"));
    EXPECT_EQ(MessDlgCreate(QStringLiteral("x"), mtCustom, {mbOK}, 1)->windowTitle(),
              QStringLiteral("KestravaPelorin"));

    // Every button flag at once, so the expected lists also fix the left-to-right order of
    // buttons.
    const TMsgDlgButtons all = mbYes | mbNo | mbOK | mbCancel | mbAbort | mbRetry | mbIgnore | mbAll |
                               mbNoToAll | mbYesToAll | mbHelp | mbClose;
    const struct {
        int Lang;
        QStringList Texts;
    } languages[] = {
        {0,
         {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No to all", "Yes to all", "Help",
          ""}},
        {1,
         {"Да", "Нет", "OK", "Отмена", "Стоп", "Повтор", "Пропустить", "Все", "Нет для всех", "Да для всех",
          "Справка", ""}},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.Lang);
        const std::unique_ptr<TMessDlg> dialog = MessDlgCreate(QStringLiteral("x"), mtCustom, all, l.Lang);
        const std::vector<QPushButton*> buttons = Buttons(*dialog);
        EXPECT_EQ(Texts(buttons), l.Texts);
        EXPECT_EQ(Names(buttons), QStringList({"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All",
                                               "NoToAll", "YesToAll", "Help", ""}));
    }
}

// Assistive tools and UI automation find the dialog's parts by the names the other windows' named
// controls carry: each named part has its name as accessibleDescription too.
TEST(MessDlgs, NamedPartsCarryTheirNameAsAccessibleDescription)
{
    const struct {
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        QStringList Names;
    } cases[] = {
        {mtInformation, {mbOK}, {"ThePanel", "Image", "Message", "OK"}},
        {mtConfirmation, mbYes | mbNo | mbCancel, {"ThePanel", "Image", "Message", "Yes", "No", "Cancel"}},
        {mtCustom, mbAbort | mbRetry | mbIgnore, {"ThePanel", "Message", "Abort", "Retry", "Ignore"}},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TMessDlg> dialog = MessDlgCreate(QStringLiteral("x"), c.Type, c.Buttons, 1);
        QStringList named;
        // findChildren is recursive, so parts nested in the panel are checked too.
        for (const QWidget* part : dialog->findChildren<QWidget*>()) {
            // Unnamed widgets and Qt's own internal children, whose names start with qt_, are not
            // parts the dialog names.
            if (part->objectName().isEmpty() || part->objectName().startsWith(QLatin1String("qt_")))
                continue;
            named << part->objectName();
            EXPECT_EQ(part->accessibleDescription(), part->objectName()) << part->objectName().toStdString();
        }
        // Both lists are sorted so the comparison ignores the order findChildren returns.
        named.sort();
        QStringList expected = c.Names;
        expected.sort();
        EXPECT_EQ(named, expected);
    }
}

TEST(MessDlgs, DefaultAndCancelButtons)
{
    const struct {
        TMsgDlgButtons Buttons;
        // An empty string also means no button may have isDefault set, as checked at the end of
        // each case.
        const char* Default; // empty: none
        const char* Cancel;
    } cases[] = {
        {{mbOK}, "OK", "OK"},
        {mbYes | mbNo, "Yes", "No"},
        {mbYes | mbNo | mbCancel, "Yes", "Cancel"},
        {mbOK | mbCancel, "OK", "Cancel"},
        {mbAbort | mbRetry | mbIgnore, "Retry", ""},
        {mbAll | mbHelp, "", ""},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TMessDlg> dialog =
            MessDlgCreate(QStringLiteral("x"), mtConfirmation, c.Buttons, 0);
        SCOPED_TRACE(Names(Buttons(*dialog)).join(u',').toStdString());
        EXPECT_EQ(dialog->DefaultButton() ? dialog->DefaultButton()->objectName() : QString(),
                  QString::fromLatin1(c.Default));
        EXPECT_EQ(dialog->CancelButton() ? dialog->CancelButton()->objectName() : QString(),
                  QString::fromLatin1(c.Cancel));
        int defaults = 0;
        for (const QPushButton* button : Buttons(*dialog))
            defaults += button->isDefault();
        // At most one button is default, and exactly one when DefaultButton is not null.
        EXPECT_EQ(defaults, *c.Default ? 1 : 0);
    }
}

TEST(MessDlgs, KeysAndClicksGiveTheButtonsResult)
{
    const struct {
        const char* Name;
        TMsgDlgButtons Buttons;
        std::function<void(QWidget&)> Act;
        // Result is the value MessDlg is expected to return for that interaction.
        int Result;
    } cases[] = {
        {"Enter on the information dialog", {mbOK}, [](QWidget& d) { PressKey(d, Qt::Key_Return); }, 1},
        {"Escape on the information dialog", {mbOK}, [](QWidget& d) { PressKey(d, Qt::Key_Escape); }, 1},
        {"Enter on Yes/No", mbYes | mbNo, [](QWidget& d) { PressKey(d, Qt::Key_Enter); }, 6},
        {"Escape on Yes/No", mbYes | mbNo, [](QWidget& d) { PressKey(d, Qt::Key_Escape); }, 7},
        {"Escape on Yes/No/Cancel", mbYes | mbNo | mbCancel, [](QWidget& d) { PressKey(d, Qt::Key_Escape); },
         2},
        {"click on No", mbYes | mbNo,
         [](QWidget& d) {
             QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("No")), Qt::LeftButton);
         },
         7},
        {"click on Yes to all", mbYes | mbNo | mbYesToAll,
         [](QWidget& d) {
             QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("YesToAll")), Qt::LeftButton);
         },
         14},
        {"Help leaves the dialog open", mbHelp | mbCancel,
         [](QWidget& d) {
             QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("Help")), Qt::LeftButton);
             // Clicking Help must not close the dialog, so Escape is still needed to end the case.
             EXPECT_TRUE(d.isVisible());
             PressKey(d, Qt::Key_Escape);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(
            WithModalDialog(
                [&] { return MessDlg(QStringLiteral("Продолжить?"), mtConfirmation, c.Buttons, 0); }, c.Act),
            c.Result);
    }
    // MessDlgInfo with the long text closes on Escape with the same result as the OK-only dialog.
    EXPECT_EQ(WithModalDialog([] { return MessDlgInfo(kCaptureText); },
                              [](QWidget& d) { PressKey(d, Qt::Key_Escape); }),
              1);
}

TEST(MessDlgs, PositionGivenOrCentred)
{
    QPoint shownAt;
    const auto closeAndRecord = [&](QWidget& dialog) {
        shownAt = dialog.pos();
        PressKey(dialog, Qt::Key_Escape);
    };
    const QRect screen = Screen();
    const std::unique_ptr<TMessDlg> probe = MessDlgCreate(QStringLiteral("Тест"), mtInformation, {mbOK}, 0);
    // A dialog that was only created, never shown, is already at the centred position used as the
    // reference.
    const QPoint centred = probe->pos();

    // A coordinate of -1 leaves that axis centred, so giving only x keeps the centred y.
    WithModalDialog([] { return MessDlgPos(QStringLiteral("Тест"), mtInformation, {mbOK}, 0, 10, -1, 0); },
                    closeAndRecord);
    EXPECT_EQ(shownAt, QPoint(10, centred.y()));
    WithModalDialog([] { return MessDlgPos(QStringLiteral("Тест"), mtInformation, {mbOK}, 0, -1, 0, 0); },
                    closeAndRecord);
    EXPECT_EQ(shownAt, QPoint(centred.x(), 0));
    // Confirms the reference itself is centred horizontally, to within the integer halving.
    EXPECT_LT(centred.x() + probe->width() / 2 - screen.width() / 2, 1);
}

TEST(MessDlgs, InformationDialogAsTheOperatorSeesIt)
{
    const std::unique_ptr<TMessDlg> dialog = MessDlgCreate(kCaptureText, mtInformation, {mbOK}, 0);
    // Shown non-modally here so the test keeps control and can take screenshots.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isModal());
    // The dialog draws without the system frame.
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Information"));
    EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("ThePanel")), nullptr);

    const auto* const message = dialog->findChild<QLabel*>(QStringLiteral("Message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), kCaptureText);
    // The message text is bold, 10 points, in a fixed blue, and its font must cover Cyrillic
    // letters.
    EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor(0, 89, 179));
    const QFontInfo font(message->font());
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_TRUE(QFontMetrics(message->font()).inFontUcs4(U'Д')) << font.family().toStdString();
    EXPECT_EQ(Texts(Buttons(*dialog)), QStringList{QStringLiteral("OK")});
    // On showing, focus goes to the default button, so Enter answers it.
    EXPECT_EQ(QApplication::focusWidget(), dialog->DefaultButton());

    // The test expects SaveScreenshot to return a non-empty string for each captured dialog.
    EXPECT_FALSE(SaveScreenshot(*dialog, QStringLiteral("message-dialog-information")).isEmpty());
    const std::unique_ptr<TMessDlg> question =
        MessDlgCreate(QStringLiteral("Удалить получателя 123456789 из списка доп. получателей?"),
                      mtConfirmation, mbYes | mbNo, MsgDlgLangRussian);
    question->show();
    EXPECT_FALSE(SaveScreenshot(*question, QStringLiteral("message-dialog-yes-no-russian")).isEmpty());
}

} // namespace
