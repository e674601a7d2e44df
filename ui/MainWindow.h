#pragma once

#include "app/BotDriver.h"
#include "ui/LogModel.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TChannelPanel;
class TChannelWorker;
class TFrmMessFltr;
class TFrmMessFrmt;
class TLogFilter;
class TRecipientCapture;
class TSection;
class TTemplatePreview;
class TTrayIcon;
class TUiReportSink;

struct TFMainOptions {
    QString AppPath; // the program file: the driver's AppPath, beside which PelorinSend lies
    TDriverOptions Driver;
    // Logging switches ticked at start (the command line's --log-*); otherwise they start off.
    bool LogUdp = false;
    bool LogTg = false;
    bool LogBd = false;
    bool LogSmsRu = false;
    // How an error and the capture code reach the operator; both modal. Empty: the standard error
    // box and the program's information dialog.
    std::function<void(const QString&)> ShowError;
    std::function<void(const QString&)> ShowInfo;
    // Whether a notification area exists. Empty: ask the platform.
    std::function<bool()> TrayAvailable;
};

// The main window: the settings of both channels, the capture of extra Telegram recipients and the
// log of status reports. It creates the driver when it opens and destroys it when it closes; when
// the driver cannot be created the window still opens, and without a driver its controls change
// nothing.
//
// Threads: everything here runs on the UI thread. Reports reach it through TUiReportSink; switching
// a channel and installing the reaction run on the window's worker thread, and the control stays
// disabled ("busy") until the job is done.
class TFMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFMain(TFMainOptions options, QWidget* parent = nullptr);
    ~TFMain() override;

    // Null when the driver could not be created, and after the window closed.
    TKvBotDriver* Driver() const { return Drv.get(); }
    TLogModel& LogModel() const { return *FLogModel; }
    // A channel switch or the reaction installer still running.
    bool IsBusy() const { return FBusyJobs > 0; }
    // For other windows: slow work off the UI thread (see TChannelWorker).
    TChannelWorker& Worker() const { return *FWorker; }
    TTrayIcon& Tray() const { return *FTray; }
    // Each channel at a glance, in the status bar.
    const TChannelPanel& TgPanel() const { return *StTg; }
    const TChannelPanel& SmsPanel() const { return *StSms; }

    // Back from the notification area or the taskbar: shown, not minimised, raised.
    void RestoreFromTray();
    // Closed by SIGTERM/SIGINT: as the operator closes it, but with no one to read an error box.
    void CloseUnattended();

Q_SIGNALS:
    // The window has closed and the driver is gone: the program ends with this code.
    void Finished(int exitCode);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // ---- building
    void BuildWindow();
    QWidget* BuildGroupBar();
    TSection* BuildMainGroup();
    TSection* BuildDatabaseGroup();
    TSection* BuildTelegramGroup();
    TSection* BuildSmsGroup();
    QWidget* BuildLogPanel();
    void BuildLogGrid();
    // The first three columns as wide as their padded headers; the text fills the rest and wraps.
    void FitLogColumns();
    void CopyLogRows();
    void ConnectHandlers();
    // The template examples, then the filter editor: created once, hidden, shown modally on demand.
    void CreateHelperWindows();

    // ---- the handlers
    void FormCreate();
    void ShowStartFailure(const QString& reason);
    void FormClose();
    void SaveMemos();
    void ChAutoLadClick(bool checked);
    void ChLogUdpClick(bool checked);
    void ChLogTgClick(bool checked);
    void ChLogSmsRuClick(bool checked);
    void ChLogBdClick(bool checked);
    void ChTgAddClick(bool checked);
    void ChSmsRuAddClick(bool checked);
    void ChBdEnClick(bool checked);
    void SpTmpChange(double value);
    void ChTgEnClick(bool checked);
    void ChSmsRuEnClick(bool checked);
    void BtTgFrmtClick();
    void BtSmsRuFrmtClick();
    void BtMessFltrClick();
    void BtReactCreateClick();
    void BtTgAddUserClick();
    void BtTgTestClick();
    void BtSmsTestClick();
    void Timer1Timer();
    void LogState(const TUiReport& report);
    void ChannelFigures(Tobj channel, const TChannelFigures& figures);

    // Runs `job` on the worker with `control` disabled and a note in the status bar until it is done.
    // `done`: after the job, on the UI thread.
    void RunBusy(QWidget* control, const QString& note, std::function<void()> job,
                 std::function<void()> done = {});
    void ShowError(const QString& message);
    void ShowInfo(const QString& message);
    bool TrayAvailable() const;

    const TFMainOptions FOptions;
    bool FUnattended = false;
    bool FClosed = false;
    int FBusyJobs = 0;

    // Owned parts: the driver outlives the worker that uses it and the sink it reports to.
    std::unique_ptr<TKvBotDriver> Drv;
    const std::unique_ptr<TUiReportSink> FSink;
    const std::unique_ptr<TChannelWorker> FWorker;

    // Parts owned by Qt's parent-child tree.
    TLogModel* FLogModel = nullptr;
    TLogFilter* FLogFilter = nullptr;
    TRecipientCapture* FCapture = nullptr;
    TTrayIcon* FTray = nullptr;
    TFrmMessFrmt* FFrmMessFrmt = nullptr;
    TFrmMessFltr* FFrmMessFltr = nullptr;
    // Under each template memo: what the template makes of the sample event.
    TTemplatePreview* FTgPreview = nullptr;
    TTemplatePreview* FSmsRuPreview = nullptr;

    // Controls, named as the operator's documentation names them.
    TSection* FDatabaseGroup = nullptr;
    QCheckBox* ChAutoLoad = nullptr;
    QCheckBox* ChLogUdp = nullptr;
    QPushButton* BtReactCreate = nullptr;
    QPushButton* BtMessFltr = nullptr;
    QCheckBox* ChBdEn = nullptr;
    QCheckBox* ChLogBd = nullptr;
    QDoubleSpinBox* SpTmp = nullptr;
    QCheckBox* ChTgEn = nullptr;
    QPlainTextEdit* MeTgId = nullptr;
    QPushButton* BtTgFrmt = nullptr;
    QPlainTextEdit* MeTgMessFrm = nullptr;
    QCheckBox* ChTgAdd = nullptr;
    QPushButton* BtTgAddUser = nullptr;
    QPlainTextEdit* MeTgAdd = nullptr;
    QCheckBox* ChLogTg = nullptr;
    QPushButton* BtTgTest = nullptr;
    QCheckBox* ChSmsRuEn = nullptr;
    QPlainTextEdit* MeSmsRuId = nullptr;
    QPushButton* BtSmsRuFrmt = nullptr;
    QPlainTextEdit* MeSmsRuMessFrm = nullptr;
    QCheckBox* ChSmsRuAdd = nullptr;
    QPlainTextEdit* MeSmsRuAdd = nullptr;
    QCheckBox* ChLogSmsRu = nullptr;
    QPushButton* BtSmsTest = nullptr;
    QCheckBox* ChLogErrOnly = nullptr;
    QTableView* GrdLog = nullptr;
    TChannelPanel* StTg = nullptr;
    TChannelPanel* StSms = nullptr;
};
