/*
 * Builds and runs frameless modal message boxes in the program's sky-blue style. MessDlgCreate
 * measures the wrapped message in one fixed bold font and sizes the dialog from dialog units
 * derived from that font. It centres the dialog on the primary screen and lays out an optional
 * icon, the message and one button per requested flag, in table order. TMessDlg records the
 * default button and the one that answers Escape. MessDlgInfo, MessDlg and MessDlgLang fill in
 * defaults and pass down to MessDlgPos, which creates the dialog, optionally moves it and returns
 * the result of exec.
 */
#include "ui/MessDlgs.h"

#include "ui/ControlName.h"

#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <array>

namespace {

// Caption holds the English text at index 0 and the Russian at index 1, as chosen by LangIndex;
// HasIcon is false only for mtCustom.
struct TTypeInfo {
    TMsgDlgType Type;
    const char16_t* Caption[2];
    QStyle::StandardPixmap Icon;
    bool HasIcon;
};

// The last entry, mtCustom, doubles as the fallback that TypeInfo returns for a type not listed
// here.
const std::array<TTypeInfo, 5> kTypes{{
    {mtWarning, {u"Warning", u"Предупреждение"}, QStyle::SP_MessageBoxWarning, true},
    {mtError, {u"Error", u"Ошибка"}, QStyle::SP_MessageBoxCritical, true},
    {mtInformation, {u"Information", u"Информация"}, QStyle::SP_MessageBoxInformation, true},
    {mtConfirmation, {u"Confirm", u"Подтверждение"}, QStyle::SP_MessageBoxQuestion, true},
    {mtCustom, {u"", u""}, QStyle::SP_CustomBase, false},
}};

// Name becomes the button's control name, which the style sheet and lookups can match; a Result of
// mrNone means the button does not close the dialog.
struct TButtonInfo {
    TMsgDlgBtn Button;
    const char* Name;
    const char16_t* Caption[2];
    int Result;
};

// Left to right as laid out.
const std::array<TButtonInfo, 12> kButtons{{
    {mbYes, "Yes", {u"Yes", u"Да"}, mrYes},
    {mbNo, "No", {u"No", u"Нет"}, mrNo},
    {mbOK, "OK", {u"OK", u"OK"}, mrOk},
    {mbCancel, "Cancel", {u"Cancel", u"Отмена"}, mrCancel},
    {mbAbort, "Abort", {u"Abort", u"Стоп"}, mrAbort},
    {mbRetry, "Retry", {u"Retry", u"Повтор"}, mrRetry},
    {mbIgnore, "Ignore", {u"Ignore", u"Пропустить"}, mrIgnore},
    {mbAll, "All", {u"All", u"Все"}, mrAll},
    {mbNoToAll, "NoToAll", {u"No to all", u"Нет для всех"}, mrNoToAll},
    {mbYesToAll, "YesToAll", {u"Yes to all", u"Да для всех"}, mrYesToAll},
    {mbHelp, "Help", {u"Help", u"Справка"}, mrNone},
    {mbClose, "", {u"", u""}, mrNone},
}};

// An unlisted type falls back to mtCustom, so the dialog gets no icon and an empty table caption.
const TTypeInfo& TypeInfo(TMsgDlgType dlgType)
{
    const auto found = std::find_if(kTypes.begin(), kTypes.end(),
                                    [dlgType](const TTypeInfo& info) { return info.Type == dlgType; });
    return found != kTypes.end() ? *found : kTypes.back();
}

// Only MsgDlgLangRussian selects column 1; every other value, including unknown ones, gives
// English.
int LangIndex(int lang) { return lang == MsgDlgLangRussian ? 1 : 0; }

// The themed panel and buttons of the program's sky colour scheme: light blue gradients with the
// scheme's dark blue for text and frames.
const char* const kStyleSheet = R"(
QFrame#ThePanel {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F4FAFF, stop:1 #CFE6FC);
    border: 1px solid #0059B3;
}
QLabel#Message { color: #0059B3; background: transparent; }
QLabel#Image { background: transparent; }
QPushButton {
    color: #0059B3;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:0.5 #E3F0FD, stop:1 #B9D8F7);
    border: 1px solid #6D9FD3;
    border-radius: 3px;
}
QPushButton:default { border: 2px solid #0059B3; }
QPushButton:focus { border: 2px solid #0059B3; }
QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:0.5 #EEF7FF, stop:1 #CDE6FF);
}
QPushButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #B9D8F7, stop:1 #E3F0FD);
}
)";

// n × base ÷ d, rounded to the nearest whole pixel.
int DialogUnits(int n, int base, int d) { return (2 * n * base + d) / (2 * d); }

// Pixel sizes converted from dialog units: a horizontal unit is a quarter of the average letter
// width and a vertical unit is an eighth of the font height.
struct TDialogUnits {
    int HorzMargin, VertMargin, HorzSpacing, VertSpacing, ButtonWidth, ButtonHeight, ButtonGap;
};

// The average width is the advance of all 52 letters divided by 52, truncated. With baseWidth 7
// and baseHeight 16: HorzMargin (2·8·7+4)/8 = 14, ButtonWidth (700+4)/8 = 88, VertMargin
// (256+8)/16 = 16 and ButtonHeight (448+8)/16 = 28.
TDialogUnits MeasureDialogUnits(const QFontMetrics& metrics)
{
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int baseWidth = metrics.horizontalAdvance(alphabet) / 52;
    const int baseHeight = metrics.height();
    return {DialogUnits(8, baseWidth, 4),   DialogUnits(8, baseHeight, 8), DialogUnits(10, baseWidth, 4),
            DialogUnits(10, baseHeight, 8), DialogUnits(50, baseWidth, 4), DialogUnits(14, baseHeight, 8),
            DialogUnits(4, baseWidth, 4)};
}

// Without a primary screen the dialog is sized and centred against a 1024×768 area at the origin.
QRect ScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

constexpr int kIconSize = 32;

} // namespace

// The dialog has no parent and no frame, so the themed panel draws the only border; the style
// sheet set here cascades to the panel, label and buttons by object name.
TMessDlg::TMessDlg(const QFont& font)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFont(font);
    setModal(true);
    setStyleSheet(QString::fromLatin1(kStyleSheet));
}

// A later default or cancel button would replace the earlier one; MessDlgCreate marks at most one
// of each.
void TMessDlg::AddButton(QPushButton* button, int result, bool isDefault, bool isCancel)
{
    button->setDefault(isDefault);
    if (isDefault)
        FDefaultButton = button;
    if (isCancel)
        FCancelButton = button;
    // Help and the caption-less close button carry no result and leave the dialog open.
    if (result != mrNone)
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
}

// Escape or a close request clicks the cancel button, so exec returns that button's result, such
// as mrNo. When no cancel button was marked, for example with only Yes and Retry, it returns
// mrCancel.
void TMessDlg::reject()
{
    if (FCancelButton)
        FCancelButton->click();
    else
        done(mrCancel);
}

// The same font both measures and draws the text, so the computed sizes match what is shown;
// DejaVu Sans is used where Tahoma is missing.
QFont MessDlgFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

// mtCustom takes the application's display name instead of the table's empty caption.
QString MessDlgCaption(TMsgDlgType dlgType, int lang)
{
    if (dlgType == mtCustom)
        return QGuiApplication::applicationDisplayName();
    return QString::fromUtf16(TypeInfo(dlgType).Caption[LangIndex(lang)]);
}

// A button missing from kButtons gets an empty caption.
QString MessDlgButtonCaption(TMsgDlgBtn button, int lang)
{
    for (const TButtonInfo& info : kButtons) {
        if (info.Button == button)
            return QString::fromUtf16(info.Caption[LangIndex(lang)]);
    }
    return QString();
}

int MessDlgInfo(const QString& Msg) { return MessDlg(Msg, mtInformation, {mbOK}, 0); }

int MessDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    return MessDlgLang(Msg, DlgType, Buttons, HelpCtx, kMessDlgDefaultLang);
}

int MessDlgLang(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int Lang)
{
    return MessDlgPos(Msg, DlgType, Buttons, HelpCtx, -1, -1, Lang);
}

// A negative X or Y keeps the centred position on that axis; the dialog is destroyed when exec
// returns.
int MessDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
               int Lang)
{
    const std::unique_ptr<TMessDlg> dialog = MessDlgCreate(Msg, DlgType, Buttons, Lang);
    dialog->SetHelpContext(HelpCtx);
    if (X >= 0)
        dialog->move(X, dialog->y());
    if (Y >= 0)
        dialog->move(dialog->x(), Y);
    return dialog->exec();
}

// The caller owns the returned dialog and must show or exec it.
std::unique_ptr<TMessDlg> MessDlgCreate(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                        int Lang)
{
    const QFont font = MessDlgFont();
    auto dialog = std::make_unique<TMessDlg>(font);
    const QFontMetrics metrics(font);
    const TDialogUnits units = MeasureDialogUnits(metrics);
    const QRect screen = ScreenGeometry();

    // Text wraps at half the screen width; with a zero-height rectangle, boundingRect returns the
    // height the wrapped text needs.
    const QRect textRect =
        metrics.boundingRect(QRect(0, 0, screen.width() / 2, 0), Qt::AlignLeft | Qt::TextWordWrap, Msg);
    const int textWidth = textRect.width();
    const int textHeight = textRect.height();

    const TTypeInfo& type = TypeInfo(DlgType);
    // The icon sits left of the text, separated by HorzSpacing.
    const int blockWidth = type.HasIcon ? textWidth + units.HorzSpacing + kIconSize : textWidth;
    const int blockHeight = type.HasIcon ? std::max(textHeight, kIconSize) : textHeight;

    const int buttonCount = int(std::count_if(kButtons.begin(), kButtons.end(), [&](const TButtonInfo& info) {
        return Buttons.testFlag(info.Button);
    }));
    // For example, three buttons with ButtonWidth 88 and ButtonGap 7 give 3·88 + 2·7 = 278 pixels.
    const int buttonRowWidth =
        buttonCount > 0 ? buttonCount * units.ButtonWidth + (buttonCount - 1) * units.ButtonGap : 0;

    // The width is the wider of the text block and the button row, plus a margin on each side.
    const int clientWidth = std::max(blockWidth, buttonRowWidth) + 2 * units.HorzMargin;
    const int clientHeight = blockHeight + units.ButtonHeight + units.VertSpacing + 2 * units.VertMargin;
    dialog->setFixedSize(clientWidth, clientHeight);
    dialog->move(screen.x() + screen.width() / 2 - clientWidth / 2,
                 screen.y() + screen.height() / 2 - clientHeight / 2);

    const QString caption = MessDlgCaption(DlgType, Lang);
    dialog->setWindowTitle(caption);
    dialog->setAccessibleName(caption);

    // A style sheet stops fonts from passing from parent to child, so every part gets the font itself.
    auto* const panel = new QFrame(dialog.get());
    panel->setFont(font);
    SetControlName(*panel, QStringLiteral("ThePanel"));
    panel->setGeometry(0, 0, clientWidth, clientHeight);

    if (type.HasIcon) {
        auto* const image = new QLabel(panel);
        SetControlName(*image, QStringLiteral("Image"));
        image->setAccessibleName(caption);
        image->setPixmap(dialog->style()->standardIcon(type.Icon, nullptr, dialog.get()).pixmap(kIconSize));
        image->setGeometry(units.HorzMargin, units.VertMargin, kIconSize, kIconSize);
    }

    // Twice the measured height, as the label has always been: the extra room lies under the buttons,
    // which stay on top and keep their clicks.
    auto* const message = new QLabel(Msg, panel);
    SetControlName(*message, QStringLiteral("Message"));
    message->setFont(font);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setTextFormat(Qt::PlainText);
    message->setAttribute(Qt::WA_TransparentForMouseEvents);
    // blockWidth − textWidth is 0 without an icon and HorzSpacing + 32 with one, so the text
    // starts just right of the icon.
    message->setGeometry(blockWidth - textWidth + units.HorzMargin, units.VertMargin, textWidth,
                         2 * textHeight);
    message->raise();

    // OK is preferred as default, then Yes, then Retry. If none of them is requested, no button is
    // default and none gets focus.
    const TMsgDlgBtn defaultButton = Buttons.testFlag(mbOK)    ? mbOK
                                     : Buttons.testFlag(mbYes) ? mbYes
                                                               : mbRetry;
    const TMsgDlgBtn cancelButton = Buttons.testFlag(mbCancel) ? mbCancel
                                    : Buttons.testFlag(mbNo)   ? mbNo
                                                               : mbOK;
    const int buttonTop = blockHeight + units.VertMargin + units.VertSpacing;
    // Centres the row: with a client width of 306 and a row of 278, the first button starts at 14.
    int left = (clientWidth - buttonRowWidth) / 2;
    // Buttons follow kButtons order whatever the flag order, and a flag not in the table yields no
    // button.
    for (const TButtonInfo& info : kButtons) {
        if (!Buttons.testFlag(info.Button))
            continue;
        auto* const button = new QPushButton(QString::fromUtf16(info.Caption[LangIndex(Lang)]), panel);
        SetControlName(*button, QString::fromLatin1(info.Name));
        button->setFont(font);
        button->setGeometry(left, buttonTop, units.ButtonWidth, units.ButtonHeight);
        dialog->AddButton(button, info.Result, info.Button == defaultButton, info.Button == cancelButton);
        left += units.ButtonWidth + units.ButtonGap;
    }
    if (QPushButton* const button = dialog->DefaultButton())
        button->setFocus();
    return dialog;
}
