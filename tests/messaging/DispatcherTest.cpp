// Who gets an event: the dispatcher alone, with the employee's phone rows given by the test and
// senders that record what they are handed. The whole road (datagram, database, Bot API, SMS
// gateway) is in DispatchTest.cpp.

#include "messaging/Dispatcher.h"

#include "core/IPhoneBook.h"
#include "core/Settings.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryJournal.h"
#include "tests/messaging/SampleEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The employee's phone rows as "Description=Phone" lines, as the directory gives them.
class TPhoneRows final : public IPhoneBook {
public:
    QStringList Rows;

    QStringList FindPhones(const QString&, const QString&, const QString&, const QString&,
                           const QString&) const override
    {
        return {};
    }
    // An empty id gives nothing, like the directory.
    QStringList GetEmpPhones(const QString& employeeId) const override
    {
        return employeeId == kEmployee ? Rows : QStringList();
    }
    // Out of reach, the rows cannot be read, as in an outage of the database.
    std::optional<QStringList> TryEmpPhones(const QString& employeeId,
                                            std::chrono::milliseconds) const override
    {
        if (!Reachable)
            return std::nullopt;
        return GetEmpPhones(employeeId);
    }
    void CountUnserved() const override { ++Unserved; }
    bool SetPhoneDescription(const QString&, const QString&) const override { return false; }
    QByteArray GetEmpPhoto(const QString&, int) const override { return {}; }
    int GetEmployee(const QString&, TUserData&) const override { return -1; }

    bool Reachable = true;
    mutable int Unserved = 0;
};

class TRecordingTg final : public ITgSender {
public:
    bool TgSendMes(qint64 chatId, const QString&, const QString& text,
                   std::chrono::steady_clock::time_point since, IJournal::TId event) override
    {
        Events.push_back(event);
        Chats.push_back(chatId);
        Texts.push_back(text);
        Since.push_back(since);
        return true;
    }
    std::vector<qint64> Chats;
    std::vector<IJournal::TId> Events;
    std::vector<QString> Texts;
    std::vector<std::chrono::steady_clock::time_point> Since; // of each message, in order
};

class TRecordingSms final : public ISmsSender {
public:
    bool SmsRuSend(const QString& phone, const QString& text, std::chrono::steady_clock::time_point since,
                   IJournal::TId) override
    {
        Numbers.push_back(phone);
        Texts.push_back(text);
        Since.push_back(since);
        return true;
    }
    std::vector<QString> Numbers;
    std::vector<IJournal::TId> Events;
    std::vector<QString> Texts;
    std::vector<std::chrono::steady_clock::time_point> Since;
};

// Two extra chats (222 only for the gate), two extra numbers, and the employee's two phones, the
// first subscribed by chat 333; both channels on.
class Dispatcher : public ::testing::Test {
protected:
    Dispatcher()
    {
        FSettings.Set(&TConf::TgEn, true);
        FSettings.Set(&TConf::SmsRuEn, true);
        FSettings.Set(&TConf::TgMessFrm, QStringLiteral("$Ln&$Fn&$Mn&"));
        FSettings.Set(&TConf::SmsRuMessFrm, QStringLiteral("$Lw&$Dn&$Mn&"));
        FSettings.Set(&TConf::TgAdd, QStringLiteral("111\r\n222=Проходная"));
        FSettings.Set(&TConf::MessFltr, QStringLiteral("Проходная=DriversId$") + kGate);
        FSettings.Set(&TConf::SmsRuAdd, QStringLiteral("+70000000001\r\n70000000002"));
        SetPhones(QStringLiteral("TgBot333"), QString());
    }

    void SetPhones(const QString& first, const QString& second)
    {
        FPhones.Rows = {first + QStringLiteral("=+77055550001"), second + QStringLiteral("=77272223344")};
    }

    // The chats that got a message, in numeric order.
    std::vector<qint64> Chats() const
    {
        std::vector<qint64> chats = FTg.Chats;
        std::sort(chats.begin(), chats.end());
        return chats;
    }
    std::vector<QString> SmsNumbers() const
    {
        std::vector<QString> numbers = FSms.Numbers;
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    TManualClock FClock;
    TSettings FSettings;
    TPhoneRows FPhones;
    TRecordingTg FTg;
    TRecordingSms FSms;
    TDispatcher FDispatcher{FSettings, FPhones, FTg, FSms, std::chrono::minutes(10), FClock};
};

TEST_F(Dispatcher, FilterDecidesForItsChatOnly)
{
    FDispatcher.DispatchMes(Event(QStringLiteral("D0000002-0000-4000-8000-000000000002")));
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 333}));
}

TEST_F(Dispatcher, OnlyAddLeavesOutTheEmployeesPhones)
{
    FSettings.Set(&TConf::TgOnlyAdd, true);
    FSettings.Set(&TConf::SmsRuOnlyAdd, true);
    FDispatcher.DispatchMes(Event());
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222}));
    EXPECT_EQ(SmsNumbers(),
              (std::vector<QString>{QStringLiteral("70000000001"), QStringLiteral("70000000002")}));
}

// Lines that name no valid chat are skipped silently: they never reach the channel.
TEST_F(Dispatcher, ExtraChatLineForms)
{
    FSettings.Set(&TConf::TgAdd, QStringLiteral("123=\r\n"
                                                "124 = Проходная\r\n"
                                                "125 =\r\n"
                                                "-1001234567890\n"
                                                "0\r"
                                                "abc\r\n"
                                                "1 2\r\n"
                                                "\r\n"
                                                "  126  \r\n"
                                                "127=Неизвестный\r\n"
                                                "$7F\r\n"
                                                "99999999999999999999"));
    FSettings.Set(&TConf::TgOnlyAdd, true);
    FDispatcher.DispatchMes(Event());
    EXPECT_EQ(Chats(), (std::vector<qint64>{-1001234567890, 123, 124, 126, 127, 127}));
}

// The operator's test reaches every extra recipient as written, filter or not, and nobody else:
// neither the employee's phones nor the subscribers.
TEST_F(Dispatcher, TestMessageGoesToEveryExtraRecipientWhateverItsFilter)
{
    const QString text = QStringLiteral("тест");
    EXPECT_EQ(FDispatcher.TgSendTest(text), 2u);
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222}));
    EXPECT_EQ(FTg.Texts, (std::vector<QString>{text, text}));
    EXPECT_EQ(FDispatcher.SmsSendTest(text), 2u);
    EXPECT_EQ(SmsNumbers(),
              (std::vector<QString>{QStringLiteral("70000000001"), QStringLiteral("70000000002")}));
    EXPECT_EQ(FSms.Texts, (std::vector<QString>{text, text}));
    EXPECT_EQ(FTg.Since.front(), FClock.Now());

    // The line forms an event's delivery accepts, and only those.
    FTg.Chats.clear();
    FSettings.Set(&TConf::TgAdd,
                  QStringLiteral("123=\r\n124 = Проходная\r\n125 =\r\n0\r\nabc\r\n\r\n  126  \r\n"
                                 "127=Неизвестный"));
    EXPECT_EQ(FDispatcher.TgSendTest(text), 4u);
    EXPECT_EQ(Chats(), (std::vector<qint64>{123, 124, 126, 127}));
    FSettings.Set(&TConf::TgAdd, QString());
    EXPECT_EQ(FDispatcher.TgSendTest(text), 0u);
}

TEST_F(Dispatcher, MarkersDecideTelegramButEveryPhoneGetsSms)
{
    FSettings.Set(&TConf::TgAdd, QStringLiteral("333"));
    // A cancelled subscription, a marker with text in front, and a chat subscribed twice.
    SetPhones(QStringLiteral("Tg удален333"), QStringLiteral("xTgBot333"));
    FDispatcher.DispatchMes(Event());
    EXPECT_EQ(Chats(), (std::vector<qint64>{333}));
    EXPECT_EQ(SmsNumbers().size(), 4u);

    SetPhones(QStringLiteral("TgBot444"), QStringLiteral("TgBot444"));
    FDispatcher.DispatchMes(Event());
    EXPECT_EQ(Chats(), (std::vector<qint64>{333, 333, 444, 444}));
}

TEST_F(Dispatcher, EventWithoutEmployeeGoesToExtraRecipientsOnly)
{
    TMes mes = Event();
    mes.EmployeeId.clear();
    FDispatcher.DispatchMes(mes);
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 222}));
    EXPECT_EQ(SmsNumbers().size(), 2u);
}

// While the phone rows cannot be read, each event reaches the extra recipients only and is held;
// once they can, the held events reach the subscriber and the phones once each, oldest first.
TEST_F(Dispatcher, EventsHeldInAnOutageAreServedOnceWhenThePhoneRowsCanBeReadAgain)
{
    FPhones.Reachable = false;
    FDispatcher.DispatchMes(Event());
    FDispatcher.DispatchMes(Event(QStringLiteral("D0000002-0000-4000-8000-000000000002")));
    FDispatcher.ServeHeld(); // still out of reach
    EXPECT_EQ(Chats(), (std::vector<qint64>{111, 111, 222}));
    EXPECT_EQ(FDispatcher.Held(), 2u);
    FClock.Advance(std::chrono::seconds(1));
    const auto endOfOutage = FClock.Now();
    FClock.Advance(std::chrono::seconds(1));

    FPhones.Reachable = true;
    FDispatcher.DispatchMes(Event());
    FDispatcher.ServeHeld();
    EXPECT_EQ(FTg.Chats, (std::vector<qint64>{111, 222, 111, 111, 222, 333, 333, 333}));
    EXPECT_EQ(std::count(FSms.Numbers.begin(), FSms.Numbers.end(), QStringLiteral("77055550001")), 3);
    // The held events' messages are as old as their events, so the channels give them up at
    // the maximum age counted from the event, not from the end of the outage.
    EXPECT_LE(FTg.Since[5], endOfOutage);
    EXPECT_LE(FTg.Since[6], endOfOutage);
    EXPECT_GE(FTg.Since[7], endOfOutage);
    ASSERT_EQ(FSms.Since.size(), 12u); // 2 extra numbers x 3 events, then 2 phones x 3 events
    EXPECT_GE(FSms.Since[4], endOfOutage);
    EXPECT_LE(FSms.Since[6], endOfOutage);
    EXPECT_LE(FSms.Since[9], endOfOutage);
    EXPECT_GE(FSms.Since[10], endOfOutage);
    EXPECT_EQ(FDispatcher.Held(), 0u);
    EXPECT_EQ(FPhones.Unserved, 0);
}

// A held event's age counts on the dispatcher's clock from its arrival: served while younger than
// the maximum age, with messages as old as the event; counted once it has reached it.
TEST_F(Dispatcher, AHeldEventIsServedUntilItReachesTheMaximumAge)
{
    FSettings.Set(&TConf::TgAdd, QString());
    FSettings.Set(&TConf::SmsRuAdd, QString());
    FPhones.Reachable = false;
    TDispatcher dispatcher(FSettings, FPhones, FTg, FSms, std::chrono::minutes(1), FClock);
    dispatcher.DispatchMes(Event());
    FClock.Advance(std::chrono::seconds(30));
    const auto secondArrived = FClock.Now();
    dispatcher.DispatchMes(Event());
    FClock.Advance(std::chrono::seconds(30)); // the first is a minute old, the second half of one
    FPhones.Reachable = true;
    dispatcher.ServeHeld();
    EXPECT_EQ(FPhones.Unserved, 1);
    EXPECT_EQ(Chats(), (std::vector<qint64>{333}));
    EXPECT_EQ(FTg.Since, std::vector<IClock::TTimePoint>{secondArrived});
    EXPECT_EQ(FSms.Since, std::vector<IClock::TTimePoint>(2, secondArrived));
    EXPECT_EQ(dispatcher.Held(), 0u);
}

// Held events that are too old when the rows can be read, pushed out by the bound, or still held
// at the stop are counted instead.
TEST_F(Dispatcher, HeldEventsTooOldBeyondTheBoundOrAtTheStopAreCounted)
{
    FSettings.Set(&TConf::TgAdd, QString());
    FSettings.Set(&TConf::SmsRuAdd, QString());
    FPhones.Reachable = false;
    TDispatcher expiring(FSettings, FPhones, FTg, FSms, std::chrono::minutes(1), FClock);
    expiring.DispatchMes(Event());
    FPhones.Reachable = true;
    FClock.Advance(std::chrono::minutes(1));
    expiring.ServeHeld();
    EXPECT_TRUE(FTg.Chats.empty());
    EXPECT_EQ(FPhones.Unserved, 1);

    FPhones.Reachable = false;
    for (std::size_t i = 0; i < TDispatcher::kHeldLimit + 5; ++i)
        FDispatcher.DispatchMes(Event());
    EXPECT_EQ(FDispatcher.Held(), TDispatcher::kHeldLimit);
    EXPECT_EQ(FPhones.Unserved, 1 + 5);
    FDispatcher.DropHeld();
    EXPECT_EQ(FDispatcher.Held(), 0u);
    EXPECT_EQ(FPhones.Unserved, 1 + 5 + int(TDispatcher::kHeldLimit));
    EXPECT_TRUE(FTg.Chats.empty());
}

// With a journal, each event's progress is marked so that a restart neither loses nor repeats its
// messages: its extra recipients served (before the lookup, which may take long), then done once
// every message is handed over or once it is dropped.
class JournalledDispatcher : public Dispatcher {
protected:
    TMes Journalled()
    {
        TMes mes = Event();
        mes.JournalId = FJournal.AddEvent(QStringLiteral("datagram"), FClock.WallNow(), false);
        return mes;
    }
    std::vector<std::string> Marks() const
    {
        std::vector<std::string> marks;
        for (const TMemoryJournal::TCall& call : FJournal.Calls())
            if (call.What != "AddEvent")
                marks.push_back(call.What);
        return marks;
    }

    TMemoryJournal FJournal;
    TDispatcher FJournalled{FSettings, FPhones, FTg, FSms, std::chrono::minutes(10), FClock, &FJournal};
};

TEST_F(JournalledDispatcher, MarksEachEventsProgress)
{
    struct TCase {
        const char* Name;
        bool OnlyAdd;
        bool Reachable;
        std::function<void(TDispatcher&, TPhoneRows&)> Then;
        std::vector<std::string> Marks;
        int Unserved;
    };
    const std::vector<TCase> cases{
        {"served at once", false, true, {}, {"EventHeld", "EventDone"}, 0},
        {"no phones wanted", true, true, {}, {"EventDone"}, 0},
        {"held, then served",
         false,
         false,
         [](TDispatcher& dispatcher, TPhoneRows& phones) {
             phones.Reachable = true;
             dispatcher.ServeHeld();
         },
         {"EventHeld", "EventDone"},
         0},
        {"held, dropped at the stop",
         false,
         false,
         [](TDispatcher& dispatcher, TPhoneRows&) { dispatcher.DropHeld(); },
         {"EventHeld", "EventDone"},
         1},
        {"held, left in the journal at the stop",
         false,
         false,
         [](TDispatcher& dispatcher, TPhoneRows&) { EXPECT_EQ(dispatcher.LeaveHeld(), 1u); },
         {"EventHeld"},
         0},
        {"held, still held", false, false, {}, {"EventHeld"}, 0},
    };
    for (const TCase& c : cases) {
        TMemoryJournal journal;
        TPhoneRows phones;
        phones.Rows = FPhones.Rows;
        phones.Reachable = c.Reachable;
        TRecordingTg tg;
        TRecordingSms sms;
        FSettings.Set(&TConf::TgOnlyAdd, c.OnlyAdd);
        FSettings.Set(&TConf::SmsRuOnlyAdd, c.OnlyAdd);
        TDispatcher dispatcher{FSettings, phones, tg, sms, std::chrono::minutes(10), FClock, &journal};
        TMes mes = Event();
        mes.JournalId = journal.AddEvent(QStringLiteral("datagram"), FClock.WallNow(), false);
        dispatcher.DispatchMes(mes);
        if (c.Then)
            c.Then(dispatcher, phones);
        std::vector<std::string> marks;
        for (const TMemoryJournal::TCall& call : journal.Calls()) {
            if (call.What == "AddEvent")
                continue;
            marks.push_back(call.What);
            EXPECT_EQ(call.Ids, std::vector<IJournal::TId>{mes.JournalId}) << c.Name;
        }
        EXPECT_EQ(marks, c.Marks) << c.Name;
        EXPECT_EQ(phones.Unserved, c.Unserved) << c.Name;
        for (const IJournal::TId event : tg.Events)
            EXPECT_EQ(event, mes.JournalId) << c.Name << ": each message names its event";
        for (const IJournal::TId event : sms.Events)
            EXPECT_EQ(event, mes.JournalId) << c.Name;
    }
}

// An event dispatched again after a restart serves only the recipients it had not served: none
// of the extra ones when they were served, none that had their message handed over; its messages'
// age counts from its arrival before the restart.
TEST_F(JournalledDispatcher, EventOfAnEarlierRunServesOnlyWhatIsLeft)
{
    TMes extrasServed = Journalled();
    extrasServed.ExtrasServed = true;
    extrasServed.Received = FClock.WallNow().addSecs(-300);
    FJournalled.DispatchMes(extrasServed);
    EXPECT_EQ(Chats(), (std::vector<qint64>{333}));
    EXPECT_EQ(SmsNumbers(),
              (std::vector<QString>{QStringLiteral("77055550001"), QStringLiteral("77272223344")}));
    EXPECT_EQ(FTg.Since.front(), FClock.Now() - std::chrono::minutes(5));

    FTg = {};
    FSms = {};
    TMes partly = Journalled();
    partly.HandedOver = {QStringLiteral("tg:111"), QStringLiteral("sms:70000000001"),
                         QStringLiteral("tg:333")};
    FJournalled.DispatchMes(partly);
    EXPECT_EQ(Chats(), (std::vector<qint64>{222}));
    EXPECT_EQ(SmsNumbers(),
              (std::vector<QString>{QStringLiteral("70000000002"), QStringLiteral("77055550001"),
                                    QStringLiteral("77272223344")}));
    EXPECT_EQ(Marks(), (std::vector<std::string>{"EventDone", "EventHeld", "EventDone"}));
}

} // namespace
