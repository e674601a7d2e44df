/*
 * Checks what TReactionInstaller writes to a demo database when given an application path. The
 * test builds the installer over a connection manager pointed at the demo file, then reads the
 * resulting tables back through plain SQL. Install is expected to create one all-day schedule and
 * one reaction whose execute-program action runs PelorinSend from the same folder. It reports each
 * outcome once through the recorder's sink. Further cases check that a second install reuses the
 * schedule and replaces the reaction, and that a failed install leaves no partial rows.
 */
#include "acsdb/ReactionInstaller.h"
#include "acsdb/ConnectionManager.h"

#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/ReportRecorder.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using TReport = TReportRecorder::TReport;

// A row as texts, NULL spelled out, so that a mismatch reads plainly.
QStringList Texts(const QVariantList& row)
{
    // Spelling null as "NULL" keeps a database NULL apart from an empty string in a failed
    // comparison, e.g. {1, null, ""} becomes {"1", "NULL", ""}.
    QStringList texts;
    for (const QVariant& value : row)
        texts << (value.isNull() ? QStringLiteral("NULL") : value.toString());
    return texts;
}

class ReactionInstallerTest : public ::testing::Test {
protected:
    // The installer and the test's own queries must use the same file, so the manager gets a
    // SQLite definition for the demo database path. FInstaller is declared after FManager and
    // FRecorder, so both are constructed before it takes references to them.
    ReactionInstallerTest() { FManager.Define(TConnectionDef::Sqlite(FDemo.DatabasePath())); }

    int Count(const QString& table) const
    {
        // The table name is concatenated into the SQL, so only the fixed names used below are
        // passed.
        return FDemo.Scalar(QStringLiteral("select count(*) from ") + table).toInt();
    }

    TDemoInstallation FDemo;
    TConnectionManager FManager;
    TReportRecorder FRecorder;
    TReactionInstaller FInstaller{FManager, FRecorder.Sink()};
};

TEST_F(ReactionInstallerTest, WritesOneReactionThatRunsPelorinSendForEveryEvent)
{
    // The apostrophes check that a quoted path survives both as an SQL value and inside the report
    // text.
    const QString folder = QStringLiteral("/opt/O'Neil's tools");
    // The sender path keeps the folder and replaces the file name: "/opt/O'Neil's
    // tools/KestravaPelorin" gives "/opt/O'Neil's tools/PelorinSend".
    FInstaller.Install(folder + QStringLiteral("/KestravaPelorin"));
    EXPECT_EQ(
        FRecorder.Reports(),
        (std::vector<TReport>{{TobjBase, TStStatus,
                               QStringLiteral("Реакция KestravaPelorin создана: сервер запускает "
                                              "/opt/O'Neil's tools/PelorinSend для каждого события")}}));

    // One row from this join means one schedule with exactly one day interval holding exactly one
    // time interval.
    const auto schedule = FDemo.Rows(QStringLiteral(
        "select S._id, S.Name, S.Comment, S.ScheduleType, S.BuiltInType, S.IsRemoved, S.OwnerType, D.WeekID, "
        "D.DayNumber, T.StartTime, T.EndTime, T.IntervalType from AcsSchedules S "
        "join DayIntervals D on D.AcsScheduleID=S._id join TimeIntervals T on T.DayIntervalsID=D._id"));
    ASSERT_EQ(schedule.size(), 1u);
    const QString scheduleId = schedule[0][0].toString();
    EXPECT_EQ(Texts(schedule[0]), (QStringList{scheduleId, "KestravaPelorin", "NULL", "0", "0", "0", "1",
                                               "NULL", "1", "00:00:00", "23:59:59", "0"}));
    EXPECT_TRUE(schedule[0][0].toString().contains(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$"))));

    // F shares its _id with the event row and P shares its _id with the action row, so the joins
    // follow one chain from the reaction to its program action.
    const auto reaction = FDemo.Rows(QStringLiteral(
        "select R.Name, R.Description, E.Name, E.EventType, E.IsActive, F.EventsFromAnyDevice, "
        "F.EventsWithAnySubtype, F.EventsWithAnyKnownEmployee, F.EventsWithUnknownEmployee, F.ScheduleId, "
        "A.Name, A.ActionType, A.IsActive, A.OrderNumber, P.FilePath, P.WorkingDir, P.Args, "
        "P.IsUseEventInfoForArgs "
        "from Reactions R join ReactionEvents E on E.ReactionId=R._id "
        "join ReactionEventsFromDevices F on F._id=E._id join ReactionActions A on A.ReactionId=R._id "
        "join ReactionExecuteProgramActions P on P._id=A._id"));
    ASSERT_EQ(reaction.size(), 1u);
    const QString sendPath = folder + QStringLiteral("/PelorinSend");
    // The ScheduleId column must equal the schedule id read above, which ties the reaction to the
    // schedule just created.
    EXPECT_EQ(Texts(reaction[0]),
              (QStringList{"KestravaPelorin", "NULL", "KestravaPelorin", "0", "1", "1", "1", "1", "1",
                           scheduleId, "KestravaPelorin", "2", "1", "0", sendPath, "NULL", "NULL", "1"}));
}

TEST_F(ReactionInstallerTest, InstallingAgainReusesTheScheduleAndReplacesTheReaction)
{
    // The second path differs in drive, folder and letter case, yet the sender file name stays
    // "PelorinSend.exe" in both cases.
    FInstaller.Install(QStringLiteral("C:\\Apps\\KestravaPelorin.exe"));
    const QVariant schedule = FDemo.Scalar(QStringLiteral("select _id from AcsSchedules"));
    FInstaller.Install(QStringLiteral("D:\\Kestrava\\KESTRAVAPELORIN.EXE"));
    // Each installation is confirmed, and nothing else is said.
    EXPECT_EQ(FRecorder.Reports(),
              (std::vector<TReport>{
                  {TobjBase, TStStatus,
                   TReactionInstaller::SuccessText(QStringLiteral("C:\\Apps\\PelorinSend.exe"))},
                  {TobjBase, TStStatus,
                   TReactionInstaller::SuccessText(QStringLiteral("D:\\Kestrava\\PelorinSend.exe"))}}));

    // One row in every table after two installs means the schedule was not duplicated and the
    // reaction was replaced rather than added.
    for (const char* table :
         {"AcsSchedules", "DayIntervals", "TimeIntervals", "Reactions", "ReactionEvents",
          "ReactionEventsFromDevices", "ReactionActions", "ReactionExecuteProgramActions"})
        EXPECT_EQ(Count(QString::fromLatin1(table)), 1) << table;
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select ScheduleId from ReactionEventsFromDevices")), schedule);
    EXPECT_EQ(FDemo.Scalar(QStringLiteral("select FilePath from ReactionExecuteProgramActions")).toString(),
              QStringLiteral("D:\\Kestrava\\PelorinSend.exe"));
}

TEST_F(ReactionInstallerTest, AFailureIsReportedAndLeavesNothingHalfDone)
{
    // Removing a table the install writes to makes the install fail partway through. The zero
    // counts below then show that the earlier inserts were undone.
    FDemo.Exec(QStringLiteral("drop table ReactionExecuteProgramActions"));
    FInstaller.Install(QStringLiteral("/opt/kp/KestravaPelorin"));
    const std::vector<TReport> reports = FRecorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Obj, TobjBase);
    // A failure is reported with TstProc, and its message starts with the error kind followed by
    // the database's text.
    EXPECT_EQ(reports[0].Status, TstProc);
    EXPECT_TRUE(reports[0].Mess.startsWith(QStringLiteral("StatementError no such table: "
                                                          "ReactionExecuteProgramActions")))
        << reports[0].Mess.toStdString();
    for (const char* table :
         {"AcsSchedules", "DayIntervals", "Reactions", "ReactionEvents", "ReactionActions"})
        EXPECT_EQ(Count(QString::fromLatin1(table)), 0) << table;
}

} // namespace
