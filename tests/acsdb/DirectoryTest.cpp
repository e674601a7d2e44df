/*
 * Tests TDirectory on a fresh demo SQLite installation. The fixture defines the installation's
 * database on a connection manager, and it builds a directory that reads through that manager and
 * reports to a recorder. The tests check the phone, employee, photo, device and subtype lookups,
 * and they check that text containing quotes is stored and matched as written. Successful calls
 * must leave no reports. The failure tests check that an unreachable or unreadable database yields
 * empty results and one connection-error report, and that a dropped table yields one statement
 * report. Each thread must open one connection that ends with its TThreadEnd. The last two tests
 * drive TKvBotDriver, whose operations go to the same directory.
 */
#include "acsdb/Directory.h"
#include "acsdb/ConnectionManager.h"
#include "app/BotDriver.h"
#include "core/ThreadEnd.h"

#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/TestDriver.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

using TReport = TReportRecorder::TReport;

// Repeats n in two places to build an id; for example, Employee(2) gives
// "E0000002-0000-4000-8000-000000000002". Only a single-digit n keeps the usual 8-4-4-4-12 shape.
QString Employee(int n) { return QStringLiteral("E000000%1-0000-4000-8000-00000000000%1").arg(n); }
QString Phone(int n) { return QStringLiteral("F000000%1-0000-4000-8000-00000000000%1").arg(n); }
QString Device(int n) { return QStringLiteral("D000000%1-0000-4000-8000-00000000000%1").arg(n); }
// The directory returns ids in this braced form, so expected results are built with it.
QString Braced(const QString& id) { return u'{' + id + u'}'; }

// Takes a copy and sorts it, so a check does not depend on the order in which an employee's rows
// come back.
QStringList Sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

// The directory of a fresh demo installation, and the reports it makes.
class DirectoryTest : public ::testing::Test {
protected:
    // The constructor body runs after every member is built, so the definition is in place before
    // any test calls the directory.
    DirectoryTest() { FManager.Define(TConnectionDef::Sqlite(FDemo.DatabasePath())); }

    std::vector<TReport> Reports() const { return FRecorder.Reports(); }

    TDemoInstallation FDemo;
    TConnectionManager FManager;
    TReportRecorder FRecorder;
    // Declared after FManager and FRecorder, so both already exist when the directory is given
    // them.
    TDirectory FDirectory{FManager, FRecorder.Sink()};
};

TEST_F(DirectoryTest, FindPhonesMatchesPhoneOrPartsOfEmployeesNotRemoved)
{
    // Each case fills the five search fields and lists the expected "{employee}={phone}" pairs.
    // The cases show four rules: a whole phone number overrides the other fields, a stored "+"
    // must be typed, removed employees are left out, and quotes in a description are matched as
    // text.
    const struct {
        const char* Name;
        QString Phone, CountryCode, CityCode, Number, Description;
        QStringList Found;
    } cases[] = {
        {"whole number",
         QStringLiteral("77027654321"),
         {},
         {},
         {},
         {},
         {Braced(Employee(2)) + u'=' + Braced(Phone(2))}},
        {"whole number stored with +",
         QStringLiteral("+77011234567"),
         {},
         {},
         {},
         {},
         {Braced(Employee(1)) + u'=' + Braced(Phone(1))}},
        {"without the stored +", QStringLiteral("77011234567"), {}, {}, {}, {}, {}},
        {"phone wins over the rest",
         QStringLiteral("77027654321"),
         QStringLiteral("9"),
         {},
         {},
         QStringLiteral("nothing"),
         {Braced(Employee(2)) + u'=' + Braced(Phone(2))}},
        {"country and city",
         {},
         QStringLiteral("7"),
         QStringLiteral("705"),
         {},
         {},
         {Braced(Employee(3)) + u'=' + Braced(Phone(3))}},
        {"description, removed employee left out",
         {},
         {},
         {},
         {},
         QStringLiteral("мобильный"),
         {Braced(Employee(1)) + u'=' + Braced(Phone(1))}},
        {"description with a single quote",
         {},
         {},
         {},
         {},
         QStringLiteral("кабинет 'А'"),
         {Braced(Employee(3)) + u'=' + Braced(Phone(3))}},
        {"quote that would end a literal", {}, {}, {}, {}, QStringLiteral("x' or '1'='1"), {}},
        {"number of a removed employee", {}, {}, {}, QStringLiteral("0000000"), {}, {}},
    };
    // The case name goes into the failure message, so a failing row can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(FDirectory.FindPhones(c.Phone, c.CountryCode, c.CityCode, c.Number, c.Description), c.Found)
            << c.Name;
    }
    // Searches that find nothing are not errors, so all nine cases together leave the recorder
    // empty.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, GetEmpPhonesGivesDescriptionAndWholeNumber)
{
    // A number part that is NULL counts as empty, as CONCAT on SQL Server reads it.
    FDemo.Exec(QStringLiteral("insert into PhoneNumbers values (?, ?, '7', NULL, '1112233', 'без кода')"),
               {Phone(7), Employee(4)});
    // Each line is "description=whole number", where the whole number joins the country code, city
    // code and number. For Employee(4)'s inserted row, "7" plus the NULL city code plus "1112233"
    // gives "71112233". The ids show that the braces and letter case of the id passed in do not
    // matter.
    const struct {
        QString EmployeeId;
        QStringList Lines;
    } cases[] = {
        {Braced(Employee(1)), {QStringLiteral("мобильный=+77011234567")}},
        {Braced(Employee(1)).toLower(), {QStringLiteral("мобильный=+77011234567")}},
        {Employee(2), {QStringLiteral("=77027654321")}}, // empty description: the line begins with "="
        {Braced(Employee(3)), {QStringLiteral("=+77272223344"), QStringLiteral("кабинет 'А'=77055550001")}},
        {Braced(Employee(4)), {QStringLiteral("без кода=71112233"), QStringLiteral("личный=77079990011")}},
        {Braced(Employee(5)), {}}, // removed
        {QStringLiteral("{00000000-0000-0000-0000-000000000000}"), {}},
    };
    // Employees 3 and 4 each have two phones, so the result is sorted before it is compared.
    for (const auto& c : cases)
        EXPECT_EQ(Sorted(FDirectory.GetEmpPhones(c.EmployeeId)), c.Lines) << c.EmployeeId.toStdString();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, SetPhoneDescriptionStoresTheValueLiterally)
{
    const QString tricky = QStringLiteral("O'Brien'; DROP TABLE PhoneNumbers; --");
    // The id is passed braced and in lower case, and it still matches the stored row.
    EXPECT_TRUE(FDirectory.SetPhoneDescription(Braced(Phone(2)).toLower(), tricky));
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select Description from PhoneNumbers where _id=?"), {Phone(2)})
                  .toString(),
              tricky);
    // The stored value also works as a search key, which shows the quotes and semicolons did not
    // change the query.
    EXPECT_EQ(FDirectory.FindPhones({}, {}, {}, {}, tricky),
              QStringList{Braced(Employee(2)) + u'=' + Braced(Phone(2))});

    EXPECT_FALSE(FDirectory.SetPhoneDescription(QStringLiteral("{00000000-0000-0000-0000-000000000000}"),
                                                QStringLiteral("TgBot1")));
    // An empty description is refused. The query after this call shows that the earlier value
    // stays stored.
    EXPECT_FALSE(FDirectory.SetPhoneDescription(Braced(Phone(1)), QString()));
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select Description from PhoneNumbers where _id=?"), {Phone(1)})
                  .toString(),
              QStringLiteral("мобильный"));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, GetEmpPhotoGivesTheBytesOrNothing)
{
    // Employee 1 has a photo under number 1 only, so asking for number 2 below gives nothing.
    const QByteArray photo = FDirectory.GetEmpPhoto(Braced(Employee(1)), 1);
    EXPECT_EQ(photo.size(), 265);
    EXPECT_TRUE(photo.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(FDirectory.GetEmpPhoto(Braced(Employee(1)), 2).isEmpty());
    EXPECT_TRUE(FDirectory.GetEmpPhoto(Braced(Employee(2)), 1).isEmpty());
    // A row whose photo is NULL does not count as a photo.
    FDemo.Exec(QStringLiteral("insert into EmployeePhoto values (?, 1, NULL)"), {Employee(2)});
    EXPECT_TRUE(FDirectory.GetEmpPhoto(Braced(Employee(2)), 1).isEmpty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, GetEmployeeCountsRowsAndFillsTheRecordFromTheFirst)
{
    const TUserData untouched{QStringLiteral("sid"), QStringLiteral("f"), QStringLiteral("m"),
                              QStringLiteral("l"), QStringLiteral("c")};
    TUserData data = untouched;
    EXPECT_EQ(FDirectory.GetEmployee(QStringLiteral("{00000000-0000-0000-0000-000000000000}"), data), 0);
    // When no row matches, GetEmployee returns 0 and leaves the record as it was.
    EXPECT_EQ(data.Sid, untouched.Sid);
    // An empty id gives -1, not 0, and the record is again untouched.
    EXPECT_EQ(FDirectory.GetEmployee(QString(), data), -1);
    EXPECT_EQ(data.LASTNAME, untouched.LASTNAME);

    // The id is looked up in lower case, but Sid comes back braced in upper case as stored.
    EXPECT_EQ(FDirectory.GetEmployee(Braced(Employee(1)).toLower(), data), 1);
    EXPECT_EQ(data.Sid, Braced(Employee(1)));
    EXPECT_EQ(data.FIRSTNAME, QStringLiteral("Иван"));
    EXPECT_EQ(data.MIDDLENAME, QStringLiteral("Иванович"));
    EXPECT_EQ(data.LASTNAME, QStringLiteral("Иванов"));
    EXPECT_EQ(data.EmpComment, QStringLiteral("Бухгалтерия"));

    TUserData removed;
    EXPECT_EQ(FDirectory.GetEmployee(Employee(5), removed), 1); // removal is not looked at here
    EXPECT_EQ(removed.LASTNAME, QStringLiteral("Кузнецова"));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, DevicesAndSubtypes)
{
    const QStringList devices{
        Braced(Device(2)) + QStringLiteral("=Дверь склада"),
        Braced(Device(1)) + QStringLiteral("=Турникет проходной"),
        Braced(Device(4)) + u'=', // face-recognition terminal without a name
        Braced(Device(5)) + QStringLiteral("=Терминал распознавания лиц"),
    };
    // EXPECT_EQ compares the lists element by element, so the order the directory returns is part
    // of what is checked.
    EXPECT_EQ(FDirectory.KVGetDrivers(), devices);
    // Each line is "code=name".
    const QStringList subtypes{QStringLiteral("26=Вход"), QStringLiteral("27=Выход"),
                               QStringLiteral("66=Вход по ключу"),
                               QStringLiteral("226=Вход по распознаванию лица")};
    EXPECT_EQ(FDirectory.KVGetLogMsgSubtypes(), subtypes);
    EXPECT_TRUE(Reports().empty());
}

// Each operation as a call that tells whether its result is empty.
struct TOperation {
    const char* Name;
    // Maps each operation's failure value onto true: an empty list, false from
    // SetPhoneDescription, or -1 from GetEmployee.
    std::function<bool(const TDirectory&)> ResultIsEmpty;
};

// A function-local static is initialised once, even when several threads reach it first together.
// The threaded test below shares this list.
const std::vector<TOperation>& Operations()
{
    static const std::vector<TOperation> operations{
        {"FindPhones",
         [](const TDirectory& d) {
             // Each call uses arguments that do find something in the demo data, so a true answer
             // means the database failed, not that a lookup missed.
             return d.FindPhones({}, {}, {}, {}, QStringLiteral("мобильный")).isEmpty();
         }},
        {"GetEmpPhones", [](const TDirectory& d) { return d.GetEmpPhones(Employee(1)).isEmpty(); }},
        {"SetPhoneDescription",
         [](const TDirectory& d) { return !d.SetPhoneDescription(Phone(1), QStringLiteral("TgBot1")); }},
        {"GetEmpPhoto", [](const TDirectory& d) { return d.GetEmpPhoto(Employee(1), 1).isEmpty(); }},
        {"GetEmployee",
         [](const TDirectory& d) {
             TUserData data;
             // Only -1 counts as failure; 0 would mean the lookup reached the database and found
             // no rows.
             return d.GetEmployee(Employee(1), data) == -1;
         }},
        {"KVGetDrivers", [](const TDirectory& d) { return d.KVGetDrivers().isEmpty(); }},
        {"KVGetLogMsgSubtypes", [](const TDirectory& d) { return d.KVGetLogMsgSubtypes().isEmpty(); }},
    };
    return operations;
}

// The database out of reach is one outage, reported once; the operations in it fail at once and
// say nothing more.
TEST_F(DirectoryTest, AnUnreachableOrUnreadableDatabaseIsOneOutageReportedOnce)
{
    const struct {
        const char* Name;
        QByteArray Content; // empty: no file at all
        QString Says;
    } cases[] = {
        {"missing file", {}, QStringLiteral("ConnectionError ")},
        {"not a database", QByteArray(4096, 'x'), QStringLiteral("not a database")},
    };
    for (const auto& c : cases) {
        const QString path = FDemo.KestravaDir() + QStringLiteral("/unreadable.sqlite");
        // Clears what the previous case wrote, so that "missing file" really has no file.
        QFile::remove(path);
        if (!c.Content.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.Content);
        }
        // Each case counts only its own reports.
        FRecorder.Clear();
        // A fresh manager per case starts with no outage, and it is given the recorder's sink, so
        // its outage report is the one counted.
        TConnectionManager unreachable(FRecorder.Sink());
        unreachable.Define(TConnectionDef::Sqlite(path));
        const TDirectory directory(unreachable, FRecorder.Sink());
        for (const TOperation& operation : Operations())
            EXPECT_TRUE(operation.ResultIsEmpty(directory)) << c.Name << ' ' << operation.Name;
        const std::vector<TReport> reports = Reports();
        // All seven operations ran, but the outage is reported once and the calls inside it add
        // nothing.
        ASSERT_EQ(reports.size(), 1u) << c.Name;
        EXPECT_EQ(reports[0].Obj, TobjBase);
        EXPECT_EQ(reports[0].Status, TstConErr);
        EXPECT_TRUE(reports[0].Mess.contains(c.Says)) << reports[0].Mess.toStdString();
        EXPECT_TRUE(unreachable.InOutage());
    }
    // The file was not created in passing.
    QFile::remove(FDemo.KestravaDir() + QStringLiteral("/unreadable.sqlite"));
    // Defining a path and calling through it must not create the SQLite file, as the exists check
    // after the call shows.
    TConnectionManager missing;
    missing.Define(TConnectionDef::Sqlite(FDemo.KestravaDir() + QStringLiteral("/gone.sqlite")));
    const TDirectory directory(missing, FRecorder.Sink());
    EXPECT_TRUE(directory.GetEmpPhones(Employee(1)).isEmpty());
    EXPECT_FALSE(QFile::exists(FDemo.KestravaDir() + QStringLiteral("/gone.sqlite")));

    // The guards keep these from the database altogether: no report although it is unreachable.
    FRecorder.Clear();
    TUserData data;
    // Every argument is empty here, which the guards treat as nothing to search for.
    EXPECT_TRUE(directory.FindPhones({}, {}, {}, {}, {}).isEmpty());
    EXPECT_TRUE(directory.GetEmpPhones(QString()).isEmpty());
    EXPECT_FALSE(directory.SetPhoneDescription(Phone(1), QString()));
    EXPECT_TRUE(directory.GetEmpPhoto(QString(), 1).isEmpty());
    EXPECT_EQ(directory.GetEmployee(QString(), data), -1);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DirectoryTest, AMissingTableIsReportedOnceWithAnEmptyResult)
{
    // The connection still opens, so the failure comes from the statement, not from reaching the
    // database.
    FDemo.Exec(QStringLiteral("drop table PhoneNumbers"));
    EXPECT_TRUE(FDirectory.FindPhones(QStringLiteral("77027654321"), {}, {}, {}, {}).isEmpty());
    const std::vector<TReport> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // A statement failure gets TstProc, which sets it apart from the TstConErr of an unreachable
    // database.
    EXPECT_EQ(reports[0].Status, TstProc);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("StatementError no such table: PhoneNumbers")))
        << reports[0].Mess.toStdString();
}

// Many threads at once, each with one kept connection for all its operations, gone with the thread
// (as the program's threads do, each holds a TThreadEnd).
TEST_F(DirectoryTest, EachThreadKeepsOneConnectionThatEndsWithIt)
{
    std::vector<std::thread> threads;
    // Four threads each run every operation ten times, which is seventy calls per thread.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            // When the thread finishes, this object's end closes the connection the thread kept.
            TThreadEnd threadEnd;
            for (int round = 0; round < 10; ++round) {
                for (const TOperation& operation : Operations())
                    (void)operation.ResultIsEmpty(FDirectory);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when the list is not empty.
    EXPECT_TRUE(Reports().empty()) << Reports().front().Mess.toStdString();
    // There is one open per thread, however many calls each thread made.
    EXPECT_EQ(FManager.Opens(), 4);
    EXPECT_EQ(FManager.OpenConnections(), 0);
    // No connection under the directory's "KV#" names is still registered with QSqlDatabase once
    // the threads are gone.
    for (const QString& name : QSqlDatabase::connectionNames())
        EXPECT_FALSE(name.startsWith(QStringLiteral("KV#"))) << name.toStdString();
}

// The owners (the window, the headless runner) give the driver their sink right after building it
// and then call Init: the database's version reaches them once per start.
TEST(DriverDirectory, EachStartReportsTheDatabaseOnce)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    // The recorder is given to the driver as it is built, before Init, which is the order the
    // owners follow.
    const std::unique_ptr<TKvBotDriver> driver = MakeTestDriver(TDriverOptions(), recorder);
    driver->Init();
    driver->WaitDatabaseStart();
    // Comparing the whole vector checks that the version is the only report, with status
    // TstConNorm.
    EXPECT_EQ(recorder.Reports(),
              (std::vector<TReport>{{TobjBase, TstConNorm, QStringLiteral("Версия базы: 3.5.2.1")}}));
}

// The driver's operations are the directory's, on the database server.config names.
TEST(DriverDirectory, DriverConnectsToTheDemoInstallationAndDelegates)
{
    TDemoInstallation demo;
    TReportRecorder recorder;
    TKvBotDriver driver(QStringLiteral("KestravaPelorin"), AnyFreePort());
    // Lets the start that the constructor may have begun finish before the sink is given. The
    // recorder still ends up with a single version report, from after Init.
    driver.WaitDatabaseStart();
    driver.SetLogState(recorder.Sink());
    driver.Init();
    driver.WaitDatabaseStart();
    EXPECT_EQ(recorder.Reports(),
              (std::vector<TReport>{{TobjBase, TstConNorm, QStringLiteral("Версия базы: 3.5.2.1")}}));

    EXPECT_EQ(driver.FindPhones(QStringLiteral("77027654321"), {}, {}, {}, {}),
              QStringList{Braced(Employee(2)) + u'=' + Braced(Phone(2))});
    EXPECT_EQ(driver.GetEmpPhones(Employee(1)), QStringList{QStringLiteral("мобильный=+77011234567")});
    // Gives Phone(1) a new description, so the search below finds it by that text.
    EXPECT_TRUE(driver.SetPhoneDescription(Phone(1), QStringLiteral("TgBot77")));
    EXPECT_EQ(driver.FindPhones({}, {}, {}, {}, QStringLiteral("TgBot77")).size(), 1);
    EXPECT_FALSE(driver.GetEmpPhoto(Employee(1), 1).isEmpty());
    TUserData data;
    EXPECT_EQ(driver.GetEmployee(Employee(4), data), 1);
    EXPECT_EQ(data.FIRSTNAME, QStringLiteral("Данияр"));
    EXPECT_EQ(driver.KVGetDrivers().size(), 4);
    EXPECT_EQ(driver.KVGetLogMsgSubtypes().size(), 4);
    // The delegated calls succeed and add nothing to the version report.
    EXPECT_EQ(recorder.Reports().size(), 1u);
}

} // namespace
