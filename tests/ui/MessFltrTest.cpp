/*
 * Checks the filter-template window TFrmMessFltr, which edits the driver's filter text in a memo
 * and shows two read-only reference lists taken from the installation's database. The lists are
 * read on a TChannelWorker thread and handed back to the UI thread, so tests wait for the worker
 * before reading the grids. The FilterEditor fixture builds a driver over a fresh demo
 * installation with known filters, and each test drives the window through opening, typing and
 * closing. The checks cover layout and names, re-reading the lists on each opening, writing the
 * memo back on any close, and keeping edits in the id column out of the driver. Separate tests
 * cover an unreadable database, a blocked worker and a missing driver.
 */
#include "ui/MessFltr.h"

#include "app/BotDriver.h"
#include "ui/ChannelWorker.h"

#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/TestDriver.h"
#include "tests/ui/QtPrinters.h"
#include "tests/ui/Screenshot.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

using TRow = std::pair<QString, QString>; // column 0, column 1

// Expects an item in both columns of every row; a missing item would be dereferenced as null.
std::vector<TRow> Rows(const QTableWidget& grid)
{
    std::vector<TRow> rows;
    for (int row = 0; row < grid.rowCount(); ++row)
        rows.emplace_back(grid.item(row, 0)->text(), grid.item(row, 1)->text());
    return rows;
}

QStringList Headers(const QTableWidget& grid)
{
    QStringList headers;
    for (int column = 0; column < grid.columnCount(); ++column)
        headers << grid.horizontalHeaderItem(column)->text();
    return headers;
}

// Types into `widget` (QTest::keyClicks knows Latin-1 only).
void Type(QWidget& widget, const QString& text)
{
    // Each character goes out as a key click whose key code is its upper-case code point and whose
    // text is the character itself, so non-Latin letters arrive as typed.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

// Waits on the UI thread until every job posted so far has run and what it handed back has arrived.
bool WaitUntilIdle(TChannelWorker& worker)
{
    bool back = false;
    QObject context;
    // The empty job queues behind every earlier job, so its reply coming back means they have all
    // finished and replied.
    worker.Post([] {}, &context, [&back] { back = true; });
    // Gives up after 10000 ms and returns false.
    return QTest::qWaitFor([&] { return back; }, 10000);
}

// Puts n in two places of the id, e.g. Device(2) gives D0000002-0000-4000-8000-000000000002.
QString Device(int n) { return QStringLiteral("D000000%1-0000-4000-8000-00000000000%1").arg(n); }

// The rows the demo installation's device list is expected to show, in the order shown.
const std::vector<TRow> kDemoDevices{
    {QStringLiteral("Дверь склада"), Device(2)},
    {QStringLiteral("Турникет проходной"), Device(1)},
    {QString(), Device(4)}, // a face-recognition device without a name
    {QStringLiteral("Терминал распознавания лиц"), Device(5)},
};
const std::vector<TRow> kDemoEventKinds{
    {QStringLiteral("Вход"), QStringLiteral("26")},
    {QStringLiteral("Выход"), QStringLiteral("27")},
    {QStringLiteral("Вход по ключу"), QStringLiteral("66")},
    {QStringLiteral("Вход по распознаванию лица"), QStringLiteral("226")},
};

// Uses CR LF line ends so tests can tell an untouched write-back, which keeps them, from the
// memo's LF text.
const QString kFilters =
    QStringLiteral("Склад=DriversId$D0000002-0000-4000-8000-000000000002$SubTypesId$26$27\r\n"
                   "Лица=DriversId$D0000005-0000-4000-8000-000000000005$SubTypesId$226\r\n");

// A driver on a fresh demo installation, its worker thread, and the filter editor over both.
class FilterEditor : public ::testing::Test {
protected:
    FilterEditor()
    {
        // The log sink is set before Init so that reports made during Init are recorded too.
        FDriver->SetLogState(FRecorder.Sink());
        FDriver->Init();
        FDriver->SetMessFltr(kFilters);
    }
    ~FilterEditor() override
    {
        // The window goes first because it holds a reference to the worker; the worker then goes
        // before the driver that its jobs use.
        FWindow.reset();
        FWorker.reset(); // its jobs are done before the driver goes
    }

    // Shows the window and waits until the jobs it gave the worker have come back.
    void Open()
    {
        FWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        EXPECT_TRUE(WaitUntilIdle(*FWorker));
    }

    TDemoInstallation FDemo;
    TReportRecorder FRecorder;
    const std::unique_ptr<TKvBotDriver> FDriver =
        std::make_unique<TKvBotDriver>(QStringLiteral("KestravaPelorin"), AnyFreePort());
    std::unique_ptr<TChannelWorker> FWorker = std::make_unique<TChannelWorker>();
    std::unique_ptr<TFrmMessFltr> FWindow = std::make_unique<TFrmMessFltr>(FDriver.get(), *FWorker);
};

TEST_F(FilterEditor, ShowsTheFiltersAndTheInstallationsListsAsTheOperatorSeesThem)
{
    // show() alone, not Open(), so the grids can be checked before the worker has replied.
    FWindow->show();
    // The lists come from the worker: the window is up before they are read.
    EXPECT_EQ(FWindow->GrdDrv().rowCount(), 0);
    EXPECT_TRUE(WaitUntilIdle(*FWorker));

    EXPECT_TRUE(FWindow->isWindow());
    EXPECT_EQ(FWindow->windowTitle(), QStringLiteral("Шаблоны фильтров"));
    EXPECT_EQ(FWindow->size(), QSize(1083, 474));
    const struct {
        const QWidget* Widget;
        const char* Name;
    } names[] = {
        {FWindow.get(), "FrmMessFltr"},
        {&FWindow->MeMessFltr(), "MeMessFltr"},
        {&FWindow->GrdDrv(), "GrdDrv"},
        {&FWindow->GrdTps(), "GrdTps"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(n.Widget->objectName(), QString::fromLatin1(n.Name));
        EXPECT_EQ(n.Widget->accessibleDescription(), QString::fromLatin1(n.Name));
    }
    EXPECT_EQ(FWindow->MeMessFltr().height(), 133);
    // Positions are mapped into the window's coordinates so widgets in different containers can be
    // compared.
    const auto topLeft = [this](const QWidget& widget) { return widget.mapTo(FWindow.get(), QPoint(0, 0)); };
    EXPECT_LT(topLeft(FWindow->MeMessFltr()).y(), topLeft(FWindow->GrdDrv()).y());
    // The two grids sit side by side below the memo, with the device grid on the left.
    EXPECT_EQ(topLeft(FWindow->GrdDrv()).y(), topLeft(FWindow->GrdTps()).y());
    EXPECT_LT(topLeft(FWindow->GrdDrv()).x(), topLeft(FWindow->GrdTps()).x());

    // The memo shows the filters with LF line ends in place of CR LF.
    EXPECT_EQ(FWindow->MeMessFltr().toPlainText(), QString(kFilters).replace(QStringLiteral("\r\n"), "\n"));
    EXPECT_EQ(Headers(FWindow->GrdDrv()), QStringList({"Имя точки доступа", "Id точки доступа"}));
    EXPECT_EQ(Headers(FWindow->GrdTps()), QStringList({"Событие", "Id события"}));
    EXPECT_EQ(Rows(FWindow->GrdDrv()), kDemoDevices);
    EXPECT_EQ(Rows(FWindow->GrdTps()), kDemoEventKinds);
    for (const QTableWidget* grid : {&FWindow->GrdDrv(), &FWindow->GrdTps()}) {
        EXPECT_EQ(grid->selectionMode(), QAbstractItemView::NoSelection);
        // The id column is at least as wide as its header needs.
        EXPECT_GE(grid->columnWidth(1), grid->horizontalHeader()->sectionSizeHint(1));
    }
    EXPECT_FALSE(SaveScreenshot(*FWindow, QStringLiteral("filter-editor")).isEmpty());
}

TEST_F(FilterEditor, ListsAndTheGridDividerAreFreshAtEveryOpening)
{
    Open();
    ASSERT_EQ(Rows(FWindow->GrdDrv()), kDemoDevices);
    const QList<int> middle = FWindow->GridSplitter().sizes();
    // On opening, the splitter between the grids splits the space in half, to within a pixel.
    EXPECT_LE(std::abs(middle[0] - middle[1]), 1);
    // Moves the divider off centre so the second opening can show it is reset.
    FWindow->GridSplitter().setSizes({100, middle[0] + middle[1] - 100});
    FWindow->hide();

    // Adds a sixth device directly in the demo database while the window is hidden, so only a
    // fresh read can show it.
    FDemo.Exec(QStringLiteral("insert into Resource (_id, IsRemoved) values ('%1', 0)").arg(Device(6)));
    FDemo.Exec(QStringLiteral("insert into driver (_idResource, _idParentProperty, ObjectTypeName) values "
                              "('%1', 'C0000001-0000-4000-8000-000000000001', 'Kestrava.Driver.AccessPoint')")
                   .arg(Device(6)));
    FDemo.Exec(QStringLiteral(
                   "insert into Property (_idResource, PropertyName, Value) values ('%1', 'Name', 'Калитка')")
                   .arg(Device(6)));
    Open();
    std::vector<TRow> devices = kDemoDevices;
    // The new device is expected second in the list.
    devices.insert(devices.begin() + 1, {QStringLiteral("Калитка"), Device(6)});
    EXPECT_EQ(Rows(FWindow->GrdDrv()), devices);
    const QList<int> again = FWindow->GridSplitter().sizes();
    EXPECT_LE(std::abs(again[0] - again[1]), 1);
}

TEST_F(FilterEditor, EveryWayOfClosingWritesTheMemoBack)
{
    const struct {
        const char* Name;
        std::function<void(QDialog&)> Close;
    } ways[] = {
        {"Escape", [](QDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close button", [](QDialog& w) { w.close(); }},
        {"accept", [](QDialog& w) { w.accept(); }},
        {"hidden by the program", [](QDialog& w) { w.hide(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        // Untouched, the text goes back exactly, CR LF and all.
        FDriver->SetMessFltr(kFilters);
        Open();
        // Changes the driver's filters while the window is open, to show that closing overwrites
        // them with the memo text.
        FDriver->SetMessFltr(QStringLiteral("changed meanwhile"));
        way.Close(*FWindow);
        EXPECT_FALSE(FWindow->isVisible());
        // Untouched text returns with its CR LF line ends, not the memo's LF ones.
        EXPECT_EQ(FDriver->MessFltr(), kFilters);

        Open();
        FWindow->MeMessFltr().moveCursor(QTextCursor::End);
        Type(FWindow->MeMessFltr(), QStringLiteral("Вход=SubTypesId$26"));
        way.Close(*FWindow);
        // Once typed into, the memo text is stored as shown, with LF line ends and the typed text
        // appended.
        EXPECT_EQ(FDriver->MessFltr(),
                  QString(kFilters).replace(QStringLiteral("\r\n"), "\n") + "Вход=SubTypesId$26");
    }
}

TEST_F(FilterEditor, OnlyIdsCanBeEditedAndNothingTypedIsKept)
{
    Open();
    for (QTableWidget* grid : {&FWindow->GrdDrv(), &FWindow->GrdTps()}) {
        SCOPED_TRACE(grid->objectName().toStdString());
        for (int row = 0; row < grid->rowCount(); ++row) {
            // In both grids only column 1, the ids, is editable.
            EXPECT_FALSE(grid->item(row, 0)->flags().testFlag(Qt::ItemIsEditable));
            EXPECT_TRUE(grid->item(row, 1)->flags().testFlag(Qt::ItemIsEditable));
        }
    }
    // The operator types over an id (the first key opens the cell's editor) and over a name.
    QTableWidget& grid = FWindow->GrdDrv();
    grid.setCurrentCell(0, 1);
    // The first key on a current editable cell opens an editor that receives that key.
    Type(grid, QStringLiteral("x"));
    QLineEdit* const editor = grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    Type(*editor, QStringLiteral("yz"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the item view commits the editor's text by a queued call
    EXPECT_EQ(grid.item(0, 1)->text(), QStringLiteral("xyz")); // the cell took it...
    grid.setCurrentCell(1, 0);
    Type(grid, QStringLiteral("abc"));
    // Typing on a name cell changes nothing, since column 0 is not editable.
    EXPECT_EQ(grid.item(1, 0)->text(), kDemoDevices[1].first);
    FWindow->close();

    // ...and nothing else did.
    EXPECT_EQ(FDriver->MessFltr(), kFilters);
    // The typed id reaches neither the driver's filters nor the database, and the next opening
    // shows the stored lists again.
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select count(*) from Property where Value='xyz'")).toInt(), 0);
    Open();
    EXPECT_EQ(Rows(FWindow->GrdDrv()), kDemoDevices);
}

// The database file is not a database: each list read fails and is reported by the directory.
TEST(FilterEditorDeadDatabase, HeadersOnlyAndTheMemoStillSaves)
{
    TDemoInstallation demo;
    {
        QFile database(demo.DatabasePath());
        ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Overwrites the database file with 4096 bytes of 'x', so opening it fails.
        database.write(QByteArray(4096, 'x'));
    }
    TReportRecorder recorder;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    driver.SetLogState(recorder.Sink());
    driver.Init();
    {
        TChannelWorker worker;
        TFrmMessFltr window(&driver, worker);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_TRUE(WaitUntilIdle(worker));
        // A file that is not a database is an outage of the database, reported once.
        EXPECT_TRUE(recorder.WaitFor([](const auto& report) {
            return report.Obj == TobjBase && report.Status == TstConErr &&
                   report.Mess.contains(QStringLiteral("not a database"));
        }));
        EXPECT_EQ(window.GrdDrv().rowCount(), 0);
        EXPECT_EQ(window.GrdTps().rowCount(), 0);
        // Even with no rows, the grids keep their headers.
        EXPECT_EQ(Headers(window.GrdDrv()), QStringList({"Имя точки доступа", "Id точки доступа"}));
        Type(window.MeMessFltr(), QStringLiteral("все=1;;"));
        window.close();
        // The memo is still written back to the driver although both list reads failed.
        EXPECT_EQ(driver.MessFltr(), QStringLiteral("все=1;;"));
    }
}

// A worker held up by a database that does not answer: the window opens, edits and saves all the
// same; lists that come back after it closed are not shown, and the next opening shows its own.
TEST(FilterEditorStuckWorker, TheWindowStaysUsable)
{
    TDemoInstallation demo;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    driver.Init();
    driver.SetMessFltr(QStringLiteral("a=1;;26"));
    TChannelWorker worker;
    std::promise<void> answer;
    // This first job blocks the worker until answer is set; the future is shared so the lambda can
    // be copied.
    worker.Post([held = answer.get_future().share()] { held.wait(); });
    TFrmMessFltr window(&driver, worker);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The memo is filled at once from the driver, without waiting for the worker.
    EXPECT_EQ(window.MeMessFltr().toPlainText(), QStringLiteral("a=1;;26"));
    Type(window.MeMessFltr(), QStringLiteral("b=0;;27"));
    QTest::keyClick(&window.MeMessFltr(), Qt::Key_Return);
    window.close();
    // The cursor starts at the beginning of the memo, so the typed line and Return land before the
    // old text.
    EXPECT_EQ(driver.MessFltr(), QStringLiteral("b=0;;27\na=1;;26"));

    answer.set_value();
    ASSERT_TRUE(WaitUntilIdle(worker));
    // The lists read for the first opening arrive after it closed and are not put into the grids.
    EXPECT_EQ(window.GrdDrv().rowCount(), 0);
    window.show();
    ASSERT_TRUE(WaitUntilIdle(worker));
    // The reopening gets its own, current lists once the worker has answered.
    EXPECT_EQ(Rows(window.GrdDrv()), kDemoDevices);
    window.close();
}

TEST(FilterEditorWithoutDriver, OpensAndClosesWithoutFault)
{
    TChannelWorker worker;
    // A null driver: the window must still open, take typing and close, with its grids left empty.
    TFrmMessFltr window(nullptr, worker);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Type(window.MeMessFltr(), QStringLiteral("x=1;;"));
    window.close();
    EXPECT_EQ(window.GrdDrv().rowCount(), 0);
}

} // namespace
