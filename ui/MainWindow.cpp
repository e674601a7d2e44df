/*
 * Builds and runs the main window: a settings column on the left, the report grid on the right,
 * channel panels in the status bar, and a tray icon. The constructor builds the widgets and
 * connects the handlers. Then FormCreate creates the driver and loads its saved settings into the
 * controls through the same handlers a click would run, so a channel saved as on starts there.
 * Slow driver calls go through RunBusy, which hands the job to FWorker and keeps the control
 * disabled until the job's completion runs. FormClose runs once, from closeEvent or the
 * destructor: it finishes pending switches, saves the memos, destroys the driver and emits
 * Finished.
 */
#include "ui/MainWindow.h"

#include "ui/ChannelPanel.h"
#include "ui/ChannelWorker.h"
#include "ui/ControlName.h"
#include "ui/ElidedLabel.h"
#include "ui/LogFilter.h"
#include "ui/LogLabels.h"
#include "ui/MessDlgs.h"
#include "ui/MessFltr.h"
#include "ui/MessFrmt.h"
#include "ui/ProgramIcon.h"
#include "ui/RecipientCapture.h"
#include "ui/Section.h"
#include "ui/TemplatePreview.h"
#include "ui/TrayIcon.h"
#include "ui/UiReportSink.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

// Width of the left settings column. BuildGroupBar pins the scroll area to it, and the splitter's
// first sizes give the log the rest of the 1232-pixel window.
constexpr int kGroupBarWidth = 313;
// Fixed width of every memo NewMemo makes, so all memos line up in the settings column.
constexpr int kMemoWidth = 262;

// The control's name as the operator's documentation spells it, for scripts and screen readers.
template <typename T>
T* Named(T* widget, const char* name)
{
    SetControlName(*widget, QLatin1String(name));
    return widget;
}

QCheckBox* NewCheckBox(const char* name, const QString& text)
{
    // The accessible name repeats the visible text, so a screen reader reads the same label the
    // operator sees.
    auto* box = Named(new QCheckBox(text), name);
    box->setAccessibleName(text);
    return box;
}

QPushButton* NewButton(const char* name, const QString& text)
{
    auto* button = Named(new QPushButton(text), name);
    button->setAccessibleName(text);
    return button;
}

QPlainTextEdit* NewMemo(const char* name, int height, const QString& label)
{
    auto* memo = Named(new QPlainTextEdit, name);
    // The width is the same for all memos and the height is chosen per memo: 42 for the id memos
    // and 71 for the template and recipient memos below.
    memo->setFixedSize(kMemoWidth, height);
    memo->setAccessibleName(label);
    // A token has no blanks: wrap it anywhere rather than hide its end.
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return memo;
}

QLabel* NewLabel(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    // With a buddy, the label's shortcut key moves the focus to the control it names.
    label->setBuddy(buddy);
    return label;
}

// A label (or a check box) with a button at its right.
QWidget* LabelWithButton(QWidget* label, QPushButton* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    // The stretch pushes the button to the right edge, whatever the label's width.
    layout->addStretch();
    layout->addWidget(button);
    return row;
}

// The selected rows as the grid shows them, top to bottom: cells separated by tabs, one row a line.
QString SelectedRowsText(const QTableView& grid)
{
    const QAbstractItemModel* const model = grid.model();
    // With row selection, selectedRows lists each selected row once, but not necessarily in row
    // order, hence the sort.
    QModelIndexList rows = grid.selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) {
        QStringList cells;
        // The grid's model is the filter proxy, so rows are read as shown. With "errors only" on,
        // a copy holds only the visible failures, and the row numbers index the proxy, not
        // TLogModel.
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row.row(), column).data().toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// The program makes its own error texts in UTF-8, on every system.
QString ErrorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Setting the state a box already has runs no handler; a different one runs it, as a click would.
void SetChecked(QCheckBox* box, bool checked) { box->setChecked(checked); }

} // namespace

// The order of the calls below matters. BuildWindow creates the log filter and the capture window
// that ConnectHandlers connects to. CreateHelperWindows runs after FormCreate, so the filter
// editor gets the driver, or null if the driver failed to start.
TFMain::TFMain(TFMainOptions options, QWidget* parent)
    : QMainWindow(parent)
    , FOptions(std::move(options))
    , FSink(std::make_unique<TUiReportSink>(
          [this](const TUiReport& report) { LogState(report); },
          [this](Tobj channel, const TChannelFigures& figures) { ChannelFigures(channel, figures); }))
    , FWorker(std::make_unique<TChannelWorker>())
{
    BuildWindow();
    ConnectHandlers();
    FormCreate();
    CreateHelperWindows();
}

// When the window was closed, closeEvent has already run FormClose, and FClosed makes this second
// call return at once.
TFMain::~TFMain() { FormClose(); }

// ---- building ----------------------------------------------------------------------------------

void TFMain::BuildWindow()
{
    Named(this, "FMain");
    setWindowTitle(QStringLiteral("KestravaPelorin v.7.2"));
    setWindowIcon(ProgramIcon());

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    // The toolbar has a fixed height, cannot be moved, and its show/hide entry is disabled, so the
    // operator cannot hide it.
    toolBar->setFixedHeight(29);
    toolBar->setMovable(false);
    toolBar->toggleViewAction()->setEnabled(false);
    addToolBar(toolBar);

    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setMinimumHeight(19);
    statusBar()->setSizeGripEnabled(false);
    // The two panels show each channel's state and figures. ShowStartFailure hides both when the
    // driver does not start.
    StTg = new TChannelPanel(QStringLiteral("StTg"), QStringLiteral("Telegram"), TgStatusText);
    StSms = new TChannelPanel(QStringLiteral("StSms"), QStringLiteral("SMS"), SmsStatusText);
    statusBar()->addPermanentWidget(StTg);
    statusBar()->addPermanentWidget(StSms);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(BuildGroupBar());
    splitter->addWidget(BuildLogPanel());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Initial split of 313 pixels for the settings column and 919 for the log, which together make
    // the 1232 width given to resize below.
    splitter->setSizes({kGroupBarWidth, 1232 - kGroupBarWidth});
    setCentralWidget(splitter);

    resize(1232, 594);
    // Centres the window on the primary screen's usable area. Without a primary screen, the window
    // stays where the system places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Created after BuildLogPanel has made GrdLog. The grid shows the filter proxy, never the
    // model directly.
    FLogModel = new TLogModel(this);
    FLogFilter = new TLogFilter(this);
    FLogFilter->setSourceModel(FLogModel);
    GrdLog->setModel(FLogFilter);
    FCapture = new TRecipientCapture(this);
    // The tray's restore action brings the window back. Its quit action calls close(), which runs
    // closeEvent and FormClose like the window's own close.
    FTray = new TTrayIcon(
        windowIcon(), *FOptions.Driver.Clock, [this] { RestoreFromTray(); }, [this] { close(); }, this);
    // The tray follows the panels, so it changes no more often than they do.
    for (TChannelPanel* const panel : {StTg, StSms})
        panel->OnShown([this] { FTray->SetChannels(StTg->Shown(), StSms->Shown()); });
    // Pushes the panels' current state once, without waiting for either panel to call back.
    FTray->SetChannels(StTg->Shown(), StSms->Shown());
}

QWidget* TFMain::BuildGroupBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("GroupBar"));
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(BuildMainGroup());
    layout->addWidget(FDatabaseGroup = BuildDatabaseGroup());
    layout->addWidget(BuildTelegramGroup());
    layout->addWidget(BuildSmsGroup());
    layout->addStretch();
    // The poller of the database log is switched by the settings file only.
    FDatabaseGroup->hide();

    auto* scroll = new QScrollArea;
    scroll->setWidget(bar);
    scroll->setWidgetResizable(true);
    // Horizontal scrolling is off and the width is pinned, so only a vertical bar appears when the
    // sections are taller than the window.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(kGroupBarWidth);
    scroll->setMaximumWidth(kGroupBarWidth);
    return scroll;
}

TSection* TFMain::BuildMainGroup()
{
    auto* group = new TSection(QStringLiteral("Основные настройки"), true);
    QVBoxLayout* body = group->Body();
    body->addWidget(ChAutoLoad = NewCheckBox("ChAutoLoad", QStringLiteral("Старт вместе с Windows")));
    body->addWidget(ChLogUdp =
                        NewCheckBox("ChLogUdp", QStringLiteral("Логирование вх. сообщений от реакций")));
    body->addWidget(BtReactCreate = NewButton("BtReactCreate", QStringLiteral("Создать реакцию в ПО")));
    body->addWidget(BtMessFltr = NewButton("BtMessFltr", QStringLiteral("Редактор фильтров")));
    return group;
}

TSection* TFMain::BuildDatabaseGroup()
{
    auto* group = new TSection(QStringLiteral("Обработка событий из базы"), false);
    QVBoxLayout* body = group->Body();
    body->addWidget(ChBdEn = NewCheckBox("ChBdEn", QStringLiteral("Активировать")));
    body->addWidget(ChLogBd = NewCheckBox("ChLogBd", QStringLiteral("Логирование событий")));
    SpTmp = Named(new QDoubleSpinBox, "SpTmp");
    // The spin box clamps any value it is given to 36.6–39.0, so a saved limit outside the range
    // shows as the nearer end when FormCreate loads it.
    SpTmp->setRange(36.6, 39.0);
    SpTmp->setDecimals(1);
    SpTmp->setSingleStep(0.1); // Page Up / Page Down step ten of these: 1.0
    SpTmp->setValue(37.0);
    SpTmp->setAccessibleName(QStringLiteral("Порог температуры"));
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(QStringLiteral("Порог температуры"), SpTmp));
    row->addWidget(SpTmp);
    row->addStretch();
    body->addLayout(row);
    return group;
}

TSection* TFMain::BuildTelegramGroup()
{
    auto* group = new TSection(QStringLiteral("Telegram"), true);
    QVBoxLayout* body = group->Body();
    ChTgEn = NewCheckBox("ChTgEn", QStringLiteral("Активировать Bot"));
    BtTgTest = NewButton("BtTgTest", QStringLiteral("Тестовое сообщение"));
    BtTgTest->setToolTip(QStringLiteral("Отправить короткий текст доп. получателям Telegram"));
    // Disabled until the channel is on: the completion in ChTgEnClick enables it once the switch
    // has finished.
    BtTgTest->setEnabled(false);
    body->addWidget(LabelWithButton(ChTgEn, BtTgTest));
    MeTgId = NewMemo("MeTgId", 42, QStringLiteral("Tg ID"));
    body->addWidget(NewLabel(QStringLiteral("Tg ID"), MeTgId));
    body->addWidget(MeTgId);
    MeTgMessFrm = NewMemo("MeTgMessFrm", 71, QStringLiteral("Шаблон сообщения Telegram"));
    BtTgFrmt = NewButton("BtTgFrmt", QStringLiteral("Примеры шаблонов"));
    body->addWidget(LabelWithButton(NewLabel(QStringLiteral("Шаблон сообщения"), MeTgMessFrm), BtTgFrmt));
    body->addWidget(MeTgMessFrm);
    body->addWidget(FTgPreview = new TTemplatePreview(TTemplatePreview::Telegram));
    FTgPreview->setObjectName(QStringLiteral("TgMessFrmPreview"));
    // Ties the preview to the template memo above it.
    FTgPreview->Follow(*MeTgMessFrm);
    body->addWidget(ChTgAdd = NewCheckBox("ChTgAdd", QStringLiteral("Только на доп. id")));
    MeTgAdd = NewMemo("MeTgAdd", 71, QStringLiteral("Доп. получатели"));
    BtTgAddUser = NewButton("BtTgAddUser", QStringLiteral("Доб. получателей"));
    body->addWidget(LabelWithButton(NewLabel(QStringLiteral("Доп. получатели"), MeTgAdd), BtTgAddUser));
    body->addWidget(MeTgAdd);
    body->addWidget(ChLogTg = NewCheckBox("ChLogTg", QStringLiteral("Логирование сообщений")));
    return group;
}

TSection* TFMain::BuildSmsGroup()
{
    auto* group = new TSection(QStringLiteral("Сервис ") + SmsGatewayName(), false);
    QVBoxLayout* body = group->Body();
    ChSmsRuEn = NewCheckBox("ChSmsRuEn", QStringLiteral("Активировать"));
    BtSmsTest = NewButton("BtSmsTest", QStringLiteral("Тестовое сообщение"));
    BtSmsTest->setToolTip(QStringLiteral("Отправить короткий текст на доп. номера"));
    // Like the other test button, this one is enabled only by ChSmsRuEnClick's completion after
    // the channel is on.
    BtSmsTest->setEnabled(false);
    body->addWidget(LabelWithButton(ChSmsRuEn, BtSmsTest));
    const QString idLabel = SmsGatewayName() + QStringLiteral(" ID");
    MeSmsRuId = NewMemo("MeSmsRuId", 42, idLabel);
    body->addWidget(NewLabel(idLabel, MeSmsRuId));
    body->addWidget(MeSmsRuId);
    MeSmsRuMessFrm = NewMemo("MeSmsRuMessFrm", 71, QStringLiteral("Шаблон сообщения SMS"));
    BtSmsRuFrmt = NewButton("BtSmsRuFrmt", QStringLiteral("Примеры шаблонов"));
    body->addWidget(
        LabelWithButton(NewLabel(QStringLiteral("Шаблон сообщения"), MeSmsRuMessFrm), BtSmsRuFrmt));
    body->addWidget(MeSmsRuMessFrm);
    body->addWidget(FSmsRuPreview = new TTemplatePreview(TTemplatePreview::Sms));
    FSmsRuPreview->setObjectName(QStringLiteral("SmsRuMessFrmPreview"));
    FSmsRuPreview->Follow(*MeSmsRuMessFrm);
    body->addWidget(ChSmsRuAdd = NewCheckBox("ChSmsRuAdd", QStringLiteral("Только на доп. номера")));
    MeSmsRuAdd = NewMemo("MeSmsRuAdd", 71, QStringLiteral("Доп. номера"));
    body->addWidget(NewLabel(QStringLiteral("Доп. номера"), MeSmsRuAdd));
    body->addWidget(MeSmsRuAdd);
    body->addWidget(ChLogSmsRu = NewCheckBox("ChLogSmsRu", QStringLiteral("Логирование исх. сообщений")));
    return group;
}

// The failure filter over the log grid.
QWidget* TFMain::BuildLogPanel()
{
    auto* const panel = new QWidget;
    panel->setObjectName(QStringLiteral("LogPanel"));
    auto* const layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The box sits above the grid. ConnectHandlers connects its toggle straight to
    // TLogFilter::SetErrorsOnly.
    layout->addWidget(ChLogErrOnly = NewCheckBox("ChLogErrOnly", QStringLiteral("Только ошибки")));
    BuildLogGrid();
    layout->addWidget(GrdLog);
    return panel;
}

void TFMain::BuildLogGrid()
{
    GrdLog = Named(new QTableView, "GrdLog");
    GrdLog->setAccessibleName(QStringLiteral("Журнал"));
    GrdLog->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows are selected and nothing is edited, which matches the model's flags and what
    // CopyLogRows copies.
    GrdLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    GrdLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrdLog->setWordWrap(true);
    GrdLog->setTextElideMode(Qt::ElideNone);
    GrdLog->verticalHeader()->hide();
    // Rows grow to fit their wrapped text. With wrapping on and eliding off, a long message shows
    // in full over several lines.
    GrdLog->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    GrdLog->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GrdLog->horizontalHeader()->setHighlightSections(false);

    auto* const copy = new QAction(QStringLiteral("Копировать"), GrdLog);
    copy->setObjectName(QStringLiteral("LogCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // The copy key works only while the grid has the focus, so it does not take Ctrl+C from the
    // memos.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TFMain::CopyLogRows);
    GrdLog->addAction(copy);
    // The grid's actions, here only the copy action, become its right-click menu.
    GrdLog->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TFMain::FitLogColumns()
{
    // Sizes every column to its contents, which while the grid is empty are mostly the padded
    // header texts. The message column then takes the rest of the width.
    GrdLog->resizeColumnsToContents();
    GrdLog->horizontalHeader()->setSectionResizeMode(TLogModel::ColMess, QHeaderView::Stretch);
}

void TFMain::CopyLogRows()
{
    const QString text = SelectedRowsText(*GrdLog);
    // An empty selection leaves the clipboard unchanged.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TFMain::ConnectHandlers()
{
    connect(ChAutoLoad, &QCheckBox::toggled, this, &TFMain::ChAutoLadClick);
    connect(ChLogErrOnly, &QCheckBox::toggled, FLogFilter, &TLogFilter::SetErrorsOnly);
    connect(ChLogUdp, &QCheckBox::toggled, this, &TFMain::ChLogUdpClick);
    connect(ChLogTg, &QCheckBox::toggled, this, &TFMain::ChLogTgClick);
    connect(ChLogSmsRu, &QCheckBox::toggled, this, &TFMain::ChLogSmsRuClick);
    connect(ChLogBd, &QCheckBox::toggled, this, &TFMain::ChLogBdClick);
    connect(ChTgAdd, &QCheckBox::toggled, this, &TFMain::ChTgAddClick);
    connect(ChSmsRuAdd, &QCheckBox::toggled, this, &TFMain::ChSmsRuAddClick);
    connect(ChBdEn, &QCheckBox::toggled, this, &TFMain::ChBdEnClick);
    // Connected after BuildDatabaseGroup set the first value, and FormCreate blocks the box's
    // signals while loading, so only the operator's changes reach the driver.
    connect(SpTmp, &QDoubleSpinBox::valueChanged, this, &TFMain::SpTmpChange);
    connect(ChTgEn, &QCheckBox::toggled, this, &TFMain::ChTgEnClick);
    connect(ChSmsRuEn, &QCheckBox::toggled, this, &TFMain::ChSmsRuEnClick);
    connect(BtTgFrmt, &QPushButton::clicked, this, &TFMain::BtTgFrmtClick);
    connect(BtSmsRuFrmt, &QPushButton::clicked, this, &TFMain::BtSmsRuFrmtClick);
    connect(BtMessFltr, &QPushButton::clicked, this, &TFMain::BtMessFltrClick);
    connect(BtReactCreate, &QPushButton::clicked, this, &TFMain::BtReactCreateClick);
    connect(BtTgAddUser, &QPushButton::clicked, this, &TFMain::BtTgAddUserClick);
    connect(BtTgTest, &QPushButton::clicked, this, &TFMain::BtTgTestClick);
    connect(BtSmsTest, &QPushButton::clicked, this, &TFMain::BtSmsTestClick);
    // When the capture window closes, Timer1Timer switches the driver's id capture off again.
    connect(FCapture, &TRecipientCapture::Closed, this, &TFMain::Timer1Timer);
}

void TFMain::CreateHelperWindows()
{
    // A chosen example goes into the memo only; the driver takes it when the channel is switched on.
    FFrmMessFrmt =
        new TFrmMessFrmt([this](const QString& templ) { MeTgMessFrm->setPlainText(templ); },
                         [this](const QString& templ) { MeSmsRuMessFrm->setPlainText(templ); }, this);
    // Without a driver (a failed start) the editor shows and stores nothing.
    FFrmMessFltr = new TFrmMessFltr(Drv.get(), *FWorker, this);
}

// ---- opening and closing -----------------------------------------------------------------------

void TFMain::FormCreate()
{
    // The columns are fitted before the driver starts, while the grid is still empty.
    FitLogColumns();
    try {
        // If the constructor throws, Drv stays null and every handler sees no driver. A throw
        // after this point leaves the driver in place, with the remaining controls not loaded.
        Drv = std::make_unique<TKvBotDriver>(FOptions.AppPath, FOptions.Driver);
        // The sinks are set before Init, so reports made while the driver starts reach the grid
        // and the panels.
        Drv->SetLogState(FSink->Sink());
        Drv->SetFiguresState(FSink->FiguresSink());
        // The panels get the driver's current figures now, not only at the first update.
        StTg->SetFigures(Drv->TgFigures());
        StSms->SetFigures(Drv->SmsRuFigures());
        Drv->Init();
        // When the saved value is on, the box changes from off, and its handler writes the same
        // value back to the driver.
        SetChecked(ChAutoLoad, Drv->AutoLoadOnWin());
        // The memos are filled before the channel boxes are set. ChTgEnClick and ChSmsRuEnClick
        // then hand these saved texts back to the driver, not empty ones.
        MeTgId->setPlainText(Drv->TgId());
        MeTgMessFrm->setPlainText(Drv->TgMessFrm());
        MeSmsRuId->setPlainText(Drv->SmsRuId());
        MeSmsRuMessFrm->setPlainText(Drv->SmsRuMessFrm());
        MeTgAdd->setPlainText(Drv->TgAdd());
        MeSmsRuAdd->setPlainText(Drv->SmsRuAdd());
        SetChecked(ChTgAdd, Drv->TgOnlyAdd());
        SetChecked(ChSmsRuAdd, Drv->SmsRuOnlyAdd());
        // A channel saved as on starts here, through its box's handler.
        SetChecked(ChTgEn, Drv->TgEn());
        SetChecked(ChSmsRuEn, Drv->SmsRuEn());
        {
            const QSignalBlocker quiet(SpTmp);
            // Blocked, so loading the saved limit does not send it straight back through
            // SpTmpChange.
            SpTmp->setValue(Drv->BdTmpLimit());
        }
        // Database logging is on if either the saved setting or the start options ask for it. The
        // other log boxes follow the options alone.
        SetChecked(ChLogBd, Drv->LogBd() || FOptions.LogBd);
        SetChecked(ChLogUdp, FOptions.LogUdp);
        SetChecked(ChLogTg, FOptions.LogTg);
        SetChecked(ChLogSmsRu, FOptions.LogSmsRu);
    } catch (const std::exception& error) {
        // The status line is added before the error box, so it is already there and stays after
        // the box is dismissed.
        ShowStartFailure(ErrorText(error));
        ShowError(ErrorText(error));
    }
}

// Stays in the status bar after the error box is gone: the window works without a driver, and
// without this line it would look like a healthy one with nothing to log. Without a driver the
// channel panels have nothing to count, so the reason gets the whole bar; a reason longer than the
// window is elided there, and its tooltip and the tray's tooltip hold all of it.
void TFMain::ShowStartFailure(const QString& reason)
{
    const QString text = QStringLiteral("Драйвер не запущен: ") + reason;
    auto* const line = new TElidedLabel;
    line->setObjectName(QStringLiteral("StartFailure"));
    line->setAccessibleName(text);
    line->setStyleSheet(QStringLiteral("color: #C00000; padding-left: 4px;"));
    line->SetFullText(text);
    StTg->hide();
    StSms->hide();
    statusBar()->addWidget(line, 1);
    FTray->SetStartFailure(reason);
}

void TFMain::FormClose()
{
    // The flag makes the second of the two calls (closeEvent, then the destructor) do nothing, so
    // the driver is destroyed and Finished is emitted once.
    if (FClosed)
        return;
    FClosed = true;
    // A helper window still open (a stop signal arrived meanwhile) closes first: the filter editor
    // hands its text to the driver while the driver is still there.
    for (QDialog* const helper : {static_cast<QDialog*>(FFrmMessFltr), static_cast<QDialog*>(FFrmMessFrmt)}) {
        if (helper && helper->isVisible())
            helper->reject();
    }
    // Switches already asked for are finished first, so that what is saved is what was shown.
    FWorker->Finish();
    int exitCode = 0;
    if (Drv) {
        try {
            // The memos are saved before Destroy writes the settings, so texts typed while a
            // channel was off are part of what is written.
            SaveMemos();
            Drv->Destroy(); // saves the settings
        } catch (const std::exception& error) {
            // If saving or stopping fails, the exit code is 1 and the driver is still released.
            exitCode = 1;
            ShowError(ErrorText(error));
        }
        Drv.reset();
    }
    // Emitted even when no driver ever started, with 0 in that case.
    Q_EMIT Finished(exitCode);
}

// What the operator typed into the recipient and template memos is kept, as switching the channel
// on would take it, whether or not the channel is on. The tokens are not: they take effect only
// when their channel starts.
void TFMain::SaveMemos()
{
    Drv->SetTgAdd(MeTgAdd->toPlainText());
    Drv->SetSmsRuAdd(MeSmsRuAdd->toPlainText());
    Drv->SetTgMessFrm(MeTgMessFrm->toPlainText());
    Drv->SetSmsRuMessFrm(MeSmsRuMessFrm->toPlainText());
}

void TFMain::closeEvent(QCloseEvent* event)
{
    // Gone from the screen at once; stopping the channels may take a moment.
    hide();
    FormClose();
    event->accept();
}

void TFMain::CloseUnattended()
{
    // With FUnattended set, errors raised while closing go to standard error instead of a dialog
    // that nobody would answer.
    FUnattended = true;
    close();
}

// ---- notification area -------------------------------------------------------------------------

bool TFMain::TrayAvailable() const
{
    // A check given in the options, when set, replaces the tray's own availability test.
    return FOptions.TrayAvailable ? FOptions.TrayAvailable() : TTrayIcon::Available();
}

void TFMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only a change into the minimised state matters, and only while the window is not closed.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || FClosed)
        return;
    // Without a notification area the window stays minimised on the taskbar: hidden, it would be lost.
    if (TrayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void TFMain::RestoreFromTray()
{
    if (FClosed)
        return;
    // Clears the minimised flag before showNormal, so a window hidden while minimised comes back
    // normal and active.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
}

// ---- handlers ----------------------------------------------------------------------------------

void TFMain::ChAutoLadClick(bool checked)
{
    // Without a driver every handler returns at once. Here a failure to write the autostart
    // setting is shown as an error, not thrown on.
    if (!Drv)
        return;
    try {
        Drv->SetAutoLoadOnWin(checked);
    } catch (const std::exception& error) {
        ShowError(ErrorText(error));
    }
}

void TFMain::ChLogUdpClick(bool checked)
{
    if (Drv)
        Drv->SetLogUdp(checked);
}

void TFMain::ChLogTgClick(bool checked)
{
    if (Drv)
        Drv->SetLogTg(checked);
}

void TFMain::ChLogSmsRuClick(bool checked)
{
    if (Drv)
        Drv->SetLogSmsRu(checked);
}

void TFMain::ChLogBdClick(bool checked)
{
    if (Drv)
        Drv->SetLogBd(checked);
}

void TFMain::ChTgAddClick(bool checked)
{
    if (Drv)
        Drv->SetTgOnlyAdd(checked);
}

void TFMain::ChSmsRuAddClick(bool checked)
{
    if (Drv)
        Drv->SetSmsRuOnlyAdd(checked);
}

void TFMain::ChBdEnClick(bool checked)
{
    if (!Drv)
        return;
    TKvBotDriver* const driver = Drv.get();
    // The job captures a raw driver pointer instead of Drv. FormClose calls FWorker->Finish before
    // resetting Drv, so the driver outlives every job posted this way.
    RunBusy(ChBdEn, QStringLiteral("События из БД: переключение…"),
            [driver, checked] { driver->SetBdEn(checked); });
}

void TFMain::SpTmpChange(double value)
{
    if (Drv)
        Drv->SetBdTmpLimit(value);
}

void TFMain::ChTgEnClick(bool checked)
{
    // The memo texts go to the driver on a switch in either direction: switching on uses what is
    // typed, and switching off keeps the edits.
    if (Drv) {
        Drv->SetTgId(MeTgId->toPlainText());
        Drv->SetTgAdd(MeTgAdd->toPlainText());
        Drv->SetTgMessFrm(MeTgMessFrm->toPlainText());
    }
    // A channel's settings are edited while it is off and take effect when it is switched on.
    MeTgId->setEnabled(!checked);
    MeTgMessFrm->setEnabled(!checked);
    MeTgAdd->setEnabled(!checked);
    BtTgFrmt->setEnabled(!checked);
    // Adding recipients works only while the bot runs, the reverse of the memos.
    BtTgAddUser->setEnabled(checked);
    if (!Drv)
        return;
    TKvBotDriver* const driver = Drv.get();
    // The panel learns of the switch now, and again with false as the second argument once the job
    // is done.
    StTg->SetSwitch(checked, true);
    // A test goes through the channel once it is on, not while it starts or stops.
    BtTgTest->setEnabled(false);
    RunBusy(
        ChTgEn, checked ? QStringLiteral("Tg Bot: запуск…") : QStringLiteral("Tg Bot: остановка…"),
        [driver, checked] { driver->SetTgEn(checked); },
        [this, checked] {
            // Runs in the completion, after SetTgEn has returned or thrown, so the panel and the
            // test button follow the box even when the switch failed.
            StTg->SetSwitch(checked, false);
            BtTgTest->setEnabled(checked);
        });
}

void TFMain::ChSmsRuEnClick(bool checked)
{
    if (Drv) {
        Drv->SetSmsRuId(MeSmsRuId->toPlainText());
        Drv->SetSmsRuAdd(MeSmsRuAdd->toPlainText());
        Drv->SetSmsRuMessFrm(MeSmsRuMessFrm->toPlainText());
    }
    MeSmsRuId->setEnabled(!checked);
    MeSmsRuMessFrm->setEnabled(!checked);
    MeSmsRuAdd->setEnabled(!checked);
    BtSmsRuFrmt->setEnabled(!checked);
    if (!Drv)
        return;
    TKvBotDriver* const driver = Drv.get();
    StSms->SetSwitch(checked, true);
    // As for the other channel, the test button stays off until the switch completes.
    BtSmsTest->setEnabled(false);
    RunBusy(
        ChSmsRuEn,
        SmsGatewayName() + (checked ? QStringLiteral(": подключение…") : QStringLiteral(": отключение…")),
        [driver, checked] { driver->SetSmsRuEn(checked); },
        [this, checked] {
            StSms->SetSwitch(checked, false);
            BtSmsTest->setEnabled(checked);
        });
}

void TFMain::BtTgFrmtClick()
{
    // One examples dialog serves both channels. The target set here decides which memo the chosen
    // example fills.
    FFrmMessFrmt->SetTarget(TFrmMessFrmt::TargetTg);
    FFrmMessFrmt->exec();
}

void TFMain::BtSmsRuFrmtClick()
{
    FFrmMessFrmt->SetTarget(TFrmMessFrmt::TargetSmsRu);
    FFrmMessFrmt->exec();
}

void TFMain::BtMessFltrClick() { FFrmMessFltr->exec(); }

void TFMain::BtReactCreateClick()
{
    if (!Drv)
        return;
    TKvBotDriver* const driver = Drv.get();
    // The button stays disabled until the reaction has been created.
    RunBusy(BtReactCreate, QStringLiteral("Создание реакции…"), [driver] { driver->ReactionCreate(); });
}

void TFMain::BtTgAddUserClick()
{
    // A new code is shown to the operator and the capture window opens. LogState then checks
    // incoming reports against this code.
    const QString code = FCapture->NewCode();
    ShowInfo(QStringLiteral("Для добавления получателя отправьте в течении 10 сек. сообщение боту: ") + code);
    FCapture->Open();
    // Switched on here, and off again by Timer1Timer when the capture window closes.
    if (Drv)
        Drv->SetTgGetIdEn(true);
}

// Handing a message to an outbox takes no time: the send itself runs on the channel's threads.
void TFMain::BtTgTestClick()
{
    if (Drv)
        Drv->TgSendTest();
}

void TFMain::BtSmsTestClick()
{
    if (Drv)
        Drv->SmsRuSendTest();
}

void TFMain::Timer1Timer()
{
    if (Drv)
        Drv->SetTgGetIdEn(false);
}

void TFMain::LogState(const TUiReport& report)
{
    // When CapturedRecipient recognises a report as the reply carrying the current code, its line
    // is added to the extra-recipients memo and the new list goes to the driver, before the report
    // is logged.
    if (const std::optional<QString> line =
            CapturedRecipient(report.Obj, report.Status, FCapture->Code(), report.Mess)) {
        MeTgAdd->setPlainText(WithLineAppended(MeTgAdd->toPlainText(), *line));
        if (Drv)
            Drv->SetTgAdd(MeTgAdd->toPlainText());
    }
    // Every report is logged, whether or not it was captured.
    FLogModel->Add(report);
}

// Figures come at most once per turn of the event loop (see TUiReportSink::FiguresSink); the
// panels gather them further into a few refreshes a second.
void TFMain::ChannelFigures(Tobj channel, const TChannelFigures& figures)
{
    if (channel == TobjTg)
        StTg->SetFigures(figures);
    else if (channel == TobjSmsru)
        StSms->SetFigures(figures);
}

// ---- helpers -----------------------------------------------------------------------------------

void TFMain::RunBusy(QWidget* control, const QString& note, std::function<void()> job,
                     std::function<void()> done)
{
    // FBusyJobs counts the jobs posted whose completion has not run yet.
    ++FBusyJobs;
    control->setEnabled(false);
    statusBar()->showMessage(note);
    // Shared by the job and its completion: a std::exception thrown in the job is stored here as
    // text instead of leaving the job, and the completion reads it afterwards.
    auto error = std::make_shared<QString>();
    FWorker->Post(
        [job = std::move(job), error] {
            try {
                job();
            } catch (const std::exception& e) {
                *error = ErrorText(e);
            }
        },
        this,
        [this, control, note, error, done = std::move(done)] {
            --FBusyJobs;
            if (done)
                done();
            control->setEnabled(true);
            // The note is cleared only while it is still the one shown. For example, if the Tg
            // start is followed by the SMS connect, the bar shows the SMS note when the Tg job
            // ends, and that note stays.
            if (statusBar()->currentMessage() == note)
                statusBar()->clearMessage();
            // An empty text means the job returned without a caught exception.
            if (!error->isEmpty())
                ShowError(*error);
        });
}

void TFMain::ShowError(const QString& message)
{
    // An unattended close writes to standard error. Otherwise an error callback from the options,
    // if given, replaces the message box.
    if (FUnattended) {
        std::fprintf(stderr, "KestravaPelorin: %s\n", qPrintable(message));
        std::fflush(stderr);
    } else if (FOptions.ShowError) {
        FOptions.ShowError(message);
    } else {
        QMessageBox::critical(this, QCoreApplication::applicationName(), message);
    }
}

void TFMain::ShowInfo(const QString& message)
{
    // An info callback from the options, if set, replaces the default info dialog.
    if (FOptions.ShowInfo)
        FOptions.ShowInfo(message);
    else
        MessDlgInfo(message);
}
