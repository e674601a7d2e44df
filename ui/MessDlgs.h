#pragma once

#include <QDialog>
#include <QFlags>
#include <QFont>
#include <QString>

#include <memory>

class QPushButton;

// The program's own modal message box: a border-less window with the program's themed panel and
// buttons instead of the system's message box. Each call builds a new dialog, shows it modally and
// releases it before returning.

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// In the order in which the buttons are laid out from left to right.
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// 0 English, 1 Russian.
enum TMsgDlgLang { MsgDlgLangEnglish = 0, MsgDlgLangRussian = 1 };

// Used by the entries that take no language.
inline constexpr int kMessDlgDefaultLang = MsgDlgLangEnglish;

// Result codes of the buttons (the values callers compare with).
enum TMsgDlgResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

// One dialog as MessDlgCreate builds it. A button whose result is 0 (Help, Close) does not close it;
// Escape presses the cancel button.
class TMessDlg : public QDialog {
public:
    explicit TMessDlg(const QFont& font);

    QPushButton* DefaultButton() const { return FDefaultButton; }
    QPushButton* CancelButton() const { return FCancelButton; }
    int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int helpContext) { FHelpContext = helpContext; }

    void AddButton(QPushButton* button, int result, bool isDefault, bool isCancel);

    void reject() override;

private:
    QPushButton* FDefaultButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    int FHelpContext = 0;
};

// Tahoma 10 points bold; where Tahoma is missing, a font that carries Cyrillic.
QFont MessDlgFont();

// The dark text colour of the themed panel.
inline constexpr unsigned kMessDlgTextRgb = 0x0059B3;

// The caption of a dialog type (the application's title for mtCustom) and of a button, by language.
QString MessDlgCaption(TMsgDlgType dlgType, int lang);
QString MessDlgButtonCaption(TMsgDlgBtn button, int lang);

int MessDlgInfo(const QString& Msg);
int MessDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int MessDlgLang(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int Lang);
// X and Y of 0 or more move the dialog's left or top edge there; otherwise it stays centred on the
// screen. Returns the result code of the button that closed it.
int MessDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
               int Lang);
// A new dialog, not yet shown, without parent (a top-level window of its own).
std::unique_ptr<TMessDlg> MessDlgCreate(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                        int Lang);
