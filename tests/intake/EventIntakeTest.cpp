// The road of an event from the listener or the poller to the dispatcher: the datagram report,
// the parse, the queue and the hand-over, with senders that record what they are handed.

#include "intake/EventIntake.h"

#include "core/Settings.h"
#include "core/StatusSink.h"
#include "intake/JournalledEvent.h"
#include "messaging/Dispatcher.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "tests/fakes/MemoryJournal.h"
#include "tests/fakes/NoPhones.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;

// The texts handed to Telegram, on the dispatch thread.
class TRecordingTg final : public ITgSender {
public:
    // Keeps only the text and always reports success; the other arguments are ignored.
    bool TgSendMes(qint64, const QString&, const QString& text, std::chrono::steady_clock::time_point,
                   IJournal::TId) override
    {
        std::lock_guard lock(FLock);
        FTexts.push_back(text);
        return true;
    }
    std::vector<QString> Texts() const
    {
        std::lock_guard lock(FLock);
        return FTexts;
    }

private:
    // Declared mutable so the const Texts() can lock it. It guards FTexts between the dispatch
    // thread and the test thread.
    mutable std::mutex FLock;
    std::vector<QString> FTexts;
};

// Accepts every SMS and records nothing; these tests look only at Telegram texts.
class TNoSms final : public ISmsSender {
public:
    bool SmsRuSend(const QString&, const QString&, std::chrono::steady_clock::time_point,
                   IJournal::TId) override
    {
        return true;
    }
};

class EventIntake : public ::testing::Test {
protected:
    // The status sink's reports are routed to FReports so tests can compare them.
    EventIntake() { FStatus.SetLogState(FReports.Sink()); }
    // Stops the dispatch thread without draining, for tests that never call Drain.
    ~EventIntake() override { FIntake.Close(0ms); }

    // Every event then goes to one extra chat, its text naming the event's message.
    void DeliverToOneChat()
    {
        FSettings.Set(&TConf::TgEn, true);
        FSettings.Set(&TConf::TgOnlyAdd, true);
        FSettings.Set(&TConf::TgAdd, QStringLiteral("111"));
        // This format puts the event's Message into the sent text, which later tests find with
        // contains() or trimmed().
        FSettings.Set(&TConf::TgMessFrm, QStringLiteral("$Mn&"));
    }

    // Dispatches what is queued, then ends the dispatch thread.
    std::size_t Drain() { return FIntake.Close(30s); }

    // FDispatcher and FIntake hold references to the members above them, so the declaration order
    // must keep them last.
    TSettings FSettings;
    TReportRecorder FReports;
    TStatusSink FStatus;
    TNoPhones FPhones;
    TRecordingTg FTg;
    TNoSms FSms;
    TDispatcher FDispatcher{FSettings, FPhones, FTg, FSms};
    TEventIntake FIntake{FSettings, FStatus, FDispatcher};
};

TEST_F(EventIntake, DatagramIsReportedWhenLogUdpIsOn)
{
    const QString text = QStringLiteral("Message:Вход, DateTime:2024-11-14 10:00, IsKeyEvent:1");
    // LogUdp is still off, so this datagram is queued and dispatched but not reported.
    FIntake.Datagram(text.toUtf8());
    FSettings.SetSwitch(TSwitch::LogUdp, true);
    FIntake.Datagram(text.toUtf8());
    EXPECT_EQ(Drain(), 0u);
    EXPECT_EQ(FReports.Reports(), (std::vector<TReport>{{TobjServMes, TstRecMes, text}}));
}

// Every datagram that yields no event says so, with its text, whether LogUdp is on or not.
TEST_F(EventIntake, DroppedDatagramsAreReported)
{
    // Each row gives the reason the drop report must cite. Drop reports use TstProc, and LogUdp
    // stays off here. In the apostrophe row, the unclosed single quote swallows the rest of the
    // text into one value, so DateTime counts as empty.
    const struct {
        const char* Why;
        QString Text;
        QString Reason;
    } cases[] = {
        {"a date that does not convert", QStringLiteral("Message:Вход, DateTime:bad, IsKeyEvent:1"),
         QStringLiteral("'bad' не подходит для поля DateTime")},
        {"no IsKeyEvent", QStringLiteral("DateTime:14.11.2024 10:00"),
         QStringLiteral("поле IsKeyEvent не заполнено")},
        {"an apostrophe opens a quoted stretch that swallows the rest",
         QStringLiteral("EmployeeFullName:O'Brien John, DateTime:14.11.2024 10:00, IsKeyEvent:1"),
         QStringLiteral("поле DateTime не заполнено")},
        {"an IsKeyEvent that is no flag", QStringLiteral("DateTime:14.11.2024, IsKeyEvent:yes"),
         QStringLiteral("'yes' не подходит для поля IsKeyEvent")},
    };
    // Telegram delivery is turned on so that any event slipping through would show up in FTg,
    // which must stay empty.
    DeliverToOneChat();
    for (const auto& c : cases) {
        FReports.Clear();
        // The report is checked at once with no wait, so it must be produced on the calling thread
        // during Datagram.
        FIntake.Datagram(c.Text.toUtf8());
        const std::vector<TReport> expected{
            {TobjServMes, TstProc, QStringLiteral("Датаграмма отброшена (%1): %2").arg(c.Reason, c.Text)}};
        EXPECT_EQ(FReports.Reports(), expected) << c.Why;
    }
    EXPECT_EQ(Drain(), 0u);
    EXPECT_TRUE(FTg.Texts().empty());
}

// Datagrams and the poller's events share one queue and reach the dispatcher in arrival order.
TEST_F(EventIntake, EventsOfBothSourcesReachTheDispatcherInArrivalOrder)
{
    DeliverToOneChat();
    FIntake.Datagram(QStringLiteral("Message:первое, DateTime:2024-11-14 10:00, IsKeyEvent:1").toUtf8());
    // An event from the poller is already a TMes. Event skips the parse and joins the same queue
    // between the two datagrams.
    TMes fromBase;
    fromBase.Message = QStringLiteral("второе");
    fromBase.IsKeyEvent = true;
    fromBase.MessFromBase = true;
    FIntake.Event(fromBase);
    FIntake.Datagram(QStringLiteral("Message:третье, DateTime:2024-11-14 10:01, IsKeyEvent:1").toUtf8());
    EXPECT_EQ(Drain(), 0u);
    const std::vector<QString> texts = FTg.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("первое"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains(QStringLiteral("второе"))) << texts[1].toStdString();
    EXPECT_TRUE(texts[2].contains(QStringLiteral("третье"))) << texts[2].toStdString();
}

TEST_F(EventIntake, NothingIsTakenAfterClose)
{
    DeliverToOneChat();
    // Drain is a Close, so afterwards both Datagram and Event are discarded.
    EXPECT_EQ(Drain(), 0u);
    FIntake.Datagram(QStringLiteral("Message:поздно, DateTime:2024-11-14 10:00, IsKeyEvent:1").toUtf8());
    FIntake.Event(TMes{});
    EXPECT_EQ(FIntake.Pending(), 0u);
    EXPECT_TRUE(FTg.Texts().empty());
}

// With a journal: an event goes on (its report, its dispatch) only once it is on disk, so what the
// operator saw as read survives a crash; before Open it waits behind the earlier run's events,
// after Close it is only journalled, for the next start.
class JournalledIntake : public EventIntake {
protected:
    JournalledIntake()
    {
        // LogUdp is on, so each datagram has a report that must wait for its journal write.
        FSettings.SetSwitch(TSwitch::LogUdp, true);
        DeliverToOneChat();
    }
    // The base destructor closes FIntake; this one closes the journalled intake.
    ~JournalledIntake() override { FJournalled.Close(0ms); }

    static QByteArray Datagram(int number)
    {
        return QStringLiteral("Message:%1, DateTime:2024-11-14 10:00, IsKeyEvent:1").arg(number).toUtf8();
    }
    bool WaitPassed(std::size_t count)
    {
        // Passed counts the events that have gone on past their journal write.
        return WaitUntil([&] { return FJournalled.Passed() == count; });
    }

    TMemoryJournal FJournal;
    TDispatcher FJournalledDispatcher{FSettings,   FPhones,  FTg, FSms, std::chrono::minutes(10),
                                      RealClock(), &FJournal};
    TEventIntake FJournalled{FSettings, FStatus, FJournalledDispatcher, RealClock(), &FJournal};
};

TEST_F(JournalledIntake, ReportedAndDispatchedOnlyOnceOnDiskInArrivalOrder)
{
    // Opening with no earlier events lets dispatch begin at once.
    FJournalled.Open({});
    // While the disk is held, journal writes do not complete, so events stay parked after
    // AddEvent.
    FJournal.HoldDisk(true);
    for (int i = 0; i < 50; ++i)
        FJournalled.Datagram(Datagram(i));
    EXPECT_EQ(FJournal.Calls("AddEvent").size(), 50u) << "journalled on the receiving thread";
    EXPECT_EQ(FJournalled.Passed(), 0u) << "the receiving thread does not wait for the disk";
    EXPECT_TRUE(FReports.Reports().empty());
    EXPECT_TRUE(FTg.Texts().empty());
    // Releasing the disk lets all 50 pass, and their reports appear in datagram order.
    FJournal.HoldDisk(false);
    ASSERT_TRUE(WaitPassed(50));
    EXPECT_EQ(FJournalled.Close(30s), 0u);
    const std::vector<TReport> reports = FReports.Reports();
    ASSERT_EQ(reports.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(reports[std::size_t(i)].Mess, QString::fromUtf8(Datagram(i)));
    EXPECT_EQ(FTg.Texts().size(), 50u);
    // Each dispatched event gets one EventDone, and afterwards the journal holds no events.
    EXPECT_EQ(FJournal.Calls("EventDone").size(), 50u);
    EXPECT_TRUE(FJournal.Events().empty());
}

// Without a report to show, an event need not wait for its write (its messages wait for theirs,
// which come after it); but it never overtakes an event that still waits to be reported.
TEST_F(JournalledIntake, WithoutAReportAnEventIsDispatchedAtOnceButNeverOvertakesOneThatWaits)
{
    FJournalled.Open({});
    FJournal.HoldDisk(true);
    // The first datagram has a report, so it waits for its write. The second is sent with LogUdp
    // off and has no report, yet it must still stay behind the first.
    FJournalled.Datagram(Datagram(1));
    FSettings.SetSwitch(TSwitch::LogUdp, false);
    FJournalled.Datagram(Datagram(2));
    // The fixed sleep gives an event that wrongly overtakes time to show up, since the test checks
    // for something that must not happen.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(FTg.Texts().empty()) << "the second waits behind the first";
    FJournal.HoldDisk(false);
    ASSERT_TRUE(WaitUntil([&] { return FTg.Texts().size() == 2; }));

    FJournal.HoldDisk(true);
    // Nothing ahead of this event waits and it has no report, so it goes on while its write is
    // still held.
    FJournalled.Datagram(Datagram(3));
    ASSERT_TRUE(WaitUntil([&] { return FTg.Texts().size() == 3; })) << "dispatched while its write waits";
    FJournal.HoldDisk(false);
    EXPECT_EQ(FJournalled.Close(30s), 0u);
    const std::vector<QString> texts = FTg.Texts();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(texts[std::size_t(i)].trimmed(), QString::number(i + 1));
    EXPECT_EQ(FReports.Reports().size(), 1u) << "only the first came while LogUdp was on";
    EXPECT_EQ(FJournal.Calls("AddEvent").size(), 3u);
}

TEST_F(JournalledIntake, EarlierRunsEventsGoFirstAndTheStopOnlyJournals)
{
    // Before Open, the datagram is journalled and reported but not queued for dispatch.
    FJournalled.Datagram(Datagram(2));
    ASSERT_TRUE(WaitPassed(1));
    EXPECT_EQ(FReports.Reports().size(), 1u) << "reported as read before the start is over";
    EXPECT_EQ(FJournalled.Pending(), 0u) << "not dispatched before Open";
    TMes earlier;
    earlier.Message = QStringLiteral("1");
    earlier.IsKeyEvent = true;
    // Open hands over the earlier run's event, which is dispatched before the datagram already
    // waiting, so the texts read "1" then "2".
    FJournalled.Open({earlier});
    ASSERT_TRUE(WaitUntil([&] { return FTg.Texts().size() == 2; }));
    EXPECT_EQ(FJournalled.Close(30s), 0u);
    // After Close, the datagram still passes the journal and is reported, so WaitPassed(2) counts
    // it, but it is never dispatched.
    FJournalled.Datagram(Datagram(3));
    ASSERT_TRUE(WaitPassed(2));
    const std::vector<QString> texts = FTg.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].trimmed(), QStringLiteral("1"));
    EXPECT_EQ(texts[1].trimmed(), QStringLiteral("2"));
    EXPECT_EQ(FReports.Reports().size(), 2u) << "what comes during the stop is reported as read";
    // Events 1 and 2 are done; only datagram 3 is left, with its raw text.
    const std::map<IJournal::TId, IJournal::TEvent> left = FJournal.Events();
    ASSERT_EQ(left.size(), 1u) << "and kept for the next start";
    EXPECT_EQ(left.begin()->second.Datagram, QString::fromUtf8(Datagram(3)));
}

// Every field of an event, for comparing two.
QStringList Fields(const TMes& mes)
{
    // Turns every field into text so that one EXPECT_EQ compares them all. The date uses ISO form
    // with milliseconds, so the 250 ms take part in the comparison.
    return {mes.LogMessageId,
            mes.DriverId,
            mes.DateTime.toString(Qt::ISODateWithMs),
            QString::number(mes.IsKeyEvent),
            mes.MessageType,
            mes.MessageSubType,
            mes.EmployeeId,
            mes.Message,
            mes.Details,
            mes.OperatorId,
            mes.Data,
            mes.DriverName,
            mes.EmployeeFullName(),
            mes.FIRSTNAME,
            mes.LASTNAME,
            mes.SecondName,
            QString::number(mes.AlcoholResult),
            QString::number(mes.AlcoholCheckState),
            QString::number(mes.TemperatureResult),
            QString::number(mes.TemperatureCheckState),
            QString::number(mes.MessFromBase)};
}

// An event of the database log has no datagram: its journal form gives back every field.
TEST(JournalledEvent, LoggedEventComesBackWhole)
{
    // Every field gets a value other than its default. Message holds a comma, double quotes and a
    // line break, the characters that split or quote items in datagram text.
    TMes mes;
    mes.LogMessageId = QStringLiteral("{L1}");
    mes.DriverId = QStringLiteral("{D1}");
    mes.DateTime = QDateTime(QDate(2024, 11, 14), QTime(10, 0, 1, 250));
    mes.IsKeyEvent = true;
    mes.MessageType = QStringLiteral("2");
    mes.MessageSubType = QStringLiteral("17");
    mes.EmployeeId = QStringLiteral("{E1}");
    mes.Message = QStringLiteral("Проход, \"кавычки\"\nи строка");
    mes.Details = QStringLiteral("d");
    mes.OperatorId = QStringLiteral("{O1}");
    mes.Data = QStringLiteral("data");
    mes.DriverName = QStringLiteral("Турникет 1");
    mes.SetEmployeeFullName(QStringLiteral("Иванов Иван Иванович"));
    mes.AlcoholResult = 3;
    mes.AlcoholCheckState = 1;
    mes.TemperatureResult = 377;
    mes.TemperatureCheckState = 2;
    mes.MessFromBase = true;

    // The journal record carries id 9, the text from LoggedEventText, a receive time and two
    // flags. The event comes back with JournalId, Received and ExtrasServed taken from that
    // record.
    const std::optional<TMes> back =
        EventFromJournal({9, LoggedEventText(mes), QDateTime(QDate(2024, 11, 14), QTime(10, 0)), true, true});
    ASSERT_TRUE(back);
    EXPECT_EQ(Fields(*back), Fields(mes));
    EXPECT_EQ(back->JournalId, 9u);
    EXPECT_TRUE(back->ExtrasServed);
    EXPECT_EQ(back->Received, QDateTime(QDate(2024, 11, 14), QTime(10, 0)));
}

} // namespace
