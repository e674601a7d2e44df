#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTableWidget;

// The template examples: three ready-made templates beside the messages they make, and a short help
// on the template codes. A double click on an example puts its template into the template memo of the
// channel the window was opened for (the target) and closes the window. Created once and shown
// modally again and again.
class TFrmMessFrmt : public QDialog {
public:
    // Targets: which template memo a chosen example goes to.
    static constexpr int TargetTg = 1;
    static constexpr int TargetSmsRu = 2;

    using TSetTemplate = std::function<void(const QString&)>;

    // `setTgTemplate` and `setSmsRuTemplate` write the main window's template memos of Telegram and SMS.
    // The window is centred over `parent`.
    TFrmMessFrmt(TSetTemplate setTgTemplate, TSetTemplate setSmsRuTemplate, QWidget* parent = nullptr);

    int Target() const { return FTarget; }
    void SetTarget(int target) { FTarget = target; }

    QTableWidget& StFrmt() const { return *FStFrmt; }
    QPlainTextEdit& MeFrmt() const { return *FMeFrmt; }
    QSplitter& Split() const { return *FSplit; }
    // Beside the help: what the example under the mouse (or the current one) makes of the sample event,
    // with its size as SMS when the window was opened for the SMS template.
    QLabel& Preview() const { return *FPreview; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void StFrmtDblClickCell(int row);
    void ShowPreview(int row);

    const TSetTemplate FSetTgTemplate;
    const TSetTemplate FSetSmsRuTemplate;
    QSplitter* const FSplit;
    QTableWidget* const FStFrmt;
    QWidget* const FHelpArea; // the help memo and the preview beside it
    QPlainTextEdit* const FMeFrmt;
    QLabel* const FPreview;
    int FTarget = 0;
};
