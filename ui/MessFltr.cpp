/*
 * Provides the filter editor window, with a memo above two side-by-side grids of device and event
 * ids. Each show that the program itself triggers loads MessFltr into the memo, clears both grids
 * and posts a read of both lists to the worker. The answer comes back through ShowLists, which
 * drops it if a later opening has begun or the window is hidden. Each hide that the program
 * triggers writes the memo back through the driver. SizeColumns runs both at opening and when the
 * lists arrive, so the columns fit whatever rows are there.
 */
#include "ui/MessFltr.h"

#include "app/BotDriver.h"
#include "ui/ChannelWorker.h"
#include "ui/ControlName.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Pixel sizes of the window's client area, the memo's starting height and the margin added to each
// fitted column.
constexpr int kClientWidth = 1083;
constexpr int kClientHeight = 474;
constexpr int kMemoHeight = 133;
constexpr int kExtraColumnWidth = 4;

// Builds a grid with two columns, a name column and an id column, and no row headers.
QTableWidget* NewGrid(const QString& name, const QString& accessibleName, const QStringList& headers,
                      QWidget* parent)
{
    auto* const grid = new QTableWidget(0, 2, parent);
    SetControlName(*grid, name);
    grid->setAccessibleName(accessibleName);
    grid->setHorizontalHeaderLabels(headers);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->verticalHeader()->hide();
    // Only the id column can be put into editing, to select and copy an id; nothing is highlighted.
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    // Edit triggers open an editor only where the item allows it: SetRow marks the id items
    // editable and the name items not.
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    return grid;
}

void SetRow(QTableWidget& grid, int row, const QString& name, const QString& id)
{
    auto* const nameItem = new QTableWidgetItem(name);
    nameItem->setFlags(Qt::ItemIsEnabled);
    grid.setItem(row, 0, nameItem);
    auto* const idItem = new QTableWidgetItem(id);
    // The id cell is editable so the operator can select and copy its text.
    idItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    grid.setItem(row, 1, idItem);
}

// A list line name=value split at its first "="; a line without one is all name.
std::pair<QString, QString> SplitLine(const QString& line)
{
    // The split is at the first "=" only, so a line "a=b=c" gives the pair "a" and "b=c".
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return {line, QString()};
    return {line.left(equals), line.mid(equals + 1)};
}

// The id of a device line comes in braces: its first and last character go.
QString WithoutBraces(const QString& id) { return id.size() >= 2 ? id.mid(1, id.size() - 2) : QString(); }

} // namespace

TFrmMessFltr::TFrmMessFltr(TKvBotDriver* driver, TChannelWorker& worker, QWidget* parent)
    : QDialog(parent)
    , FDriver(driver)
    , FWorker(worker)
    , FMainSplitter(new QSplitter(Qt::Vertical, this))
    , FMeMessFltr(new QPlainTextEdit(FMainSplitter))
    , FGridSplitter(new QSplitter(Qt::Horizontal, FMainSplitter))
    , FGrdDrv(NewGrid(QStringLiteral("GrdDrv"), QStringLiteral("Точки доступа"),
                      {QStringLiteral("Имя точки доступа"), QStringLiteral("Id точки доступа")},
                      FGridSplitter))
    , FGrdTps(NewGrid(QStringLiteral("GrdTps"), QStringLiteral("События"),
                      {QStringLiteral("Событие"), QStringLiteral("Id события")}, FGridSplitter))
{
    SetControlName(*this, QStringLiteral("FrmMessFltr"));
    setWindowTitle(QStringLiteral("Шаблоны фильтров"));
    setAccessibleName(windowTitle());
    resize(kClientWidth, kClientHeight);

    SetControlName(*FMeMessFltr, QStringLiteral("MeMessFltr"));
    FMeMessFltr->setAccessibleName(QStringLiteral("Фильтры"));
    FMeMessFltr->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The panes follow the dividers while they are dragged; the grids take what the window grows by.
    FMainSplitter->setOpaqueResize(true);
    FGridSplitter->setOpaqueResize(true);
    FMainSplitter->setChildrenCollapsible(false);
    FGridSplitter->setChildrenCollapsible(false);
    // Stretch factor 0 for the memo and 1 for the grids; the first sizes are 133 pixels for the
    // memo and 474 - 133 = 341 for the grids.
    FMainSplitter->setStretchFactor(0, 0);
    FMainSplitter->setStretchFactor(1, 1);
    FMainSplitter->setSizes({kMemoHeight, kClientHeight - kMemoHeight});

    auto* const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FMainSplitter);
}

void TFrmMessFltr::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example a restore from minimized, and
    // does not count as a new opening.
    if (!event->spontaneous())
        FormShow();
}

void TFrmMessFltr::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A spontaneous hide, such as minimizing, neither ends the opening nor stores the text.
    if (!event->spontaneous())
        FormClose();
}

void TFrmMessFltr::FormShow()
{
    // The text is kept exactly as read, so FormClose can return it unchanged when the operator has
    // not edited it.
    FShownText = FDriver ? FDriver->MessFltr() : QString();
    FMeMessFltr->setPlainText(FShownText);
    // Cleared after setPlainText, so that only the operator's edits mark the memo as modified.
    FMeMessFltr->document()->setModified(false);
    // Rows from the previous opening are removed, so old lists never show while new ones are read.
    FGrdDrv->setRowCount(0);
    FGrdTps->setRowCount(0);
    ReadListsOffUiThread();
    // The grid splitter is split evenly; a width of 1001 gives 500 and 501.
    const int half = FGridSplitter->width() / 2;
    FGridSplitter->setSizes({half, FGridSplitter->width() - half});
    SizeColumns();
}

void TFrmMessFltr::FormClose()
{
    if (!FDriver)
        return;
    // The memo knows only LF: untouched, the text goes back exactly as it came, CR LF included.
    FDriver->SetMessFltr(FMeMessFltr->document()->isModified() ? FMeMessFltr->toPlainText() : FShownText);
}

void TFrmMessFltr::ReadListsOffUiThread()
{
    // Counted even without a driver, so any answer still pending from an earlier opening is
    // dropped.
    const quint64 opening = ++FOpening;
    if (!FDriver)
        return;
    // The job captures the driver pointer and the shared lists, not `this`; the lists stay alive
    // until both the job and the display step have finished with them.
    TKvBotDriver* const driver = FDriver;
    const auto lists = std::make_shared<TLists>();
    FWorker.Post(
        [driver, lists] {
            lists->Drivers = driver->KVGetDrivers();
            lists->Subtypes = driver->KVGetLogMsgSubtypes();
        },
        this, [this, opening, lists] { ShowLists(opening, *lists); });
}

void TFrmMessFltr::ShowLists(quint64 opening, const TLists& lists)
{
    // Lists read for opening 3 that arrive after opening 4 has begun are ignored, as are lists
    // that arrive after the window was hidden.
    if (opening != FOpening || !isVisible())
        return;
    FGrdDrv->setRowCount(int(lists.Drivers.size()));
    for (int row = 0; row < lists.Drivers.size(); ++row) {
        // A driver line is id=name, so the first part is the id.
        const auto [id, name] = SplitLine(lists.Drivers[row]);
        // Device ids lose their braces; event ids are shown as they come.
        SetRow(*FGrdDrv, row, name, WithoutBraces(id));
    }
    FGrdTps->setRowCount(int(lists.Subtypes.size()));
    for (int row = 0; row < lists.Subtypes.size(); ++row) {
        const auto [id, name] = SplitLine(lists.Subtypes[row]);
        SetRow(*FGrdTps, row, name, id);
    }
    SizeColumns();
}

void TFrmMessFltr::SizeColumns()
{
    for (QTableWidget* const grid : {FGrdDrv, FGrdTps}) {
        grid->resizeColumnsToContents();
        // Fitting to contents leaves no gap, so 4 pixels are added to each column.
        for (int column = 0; column < grid->columnCount(); ++column)
            grid->setColumnWidth(column, grid->columnWidth(column) + kExtraColumnWidth);
    }
}
