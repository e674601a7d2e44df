// The road of an event from the listener or the poller to the dispatcher: the datagram report,
// the parse, the queue and the hand-over, with senders that record what they are handed.

#include "intake/EventIntake.h"

#include "core/Settings.h"
#include "core/StatusSink.h"
#include "messaging/Dispatcher.h"
#include "messaging/ISmsSender.h"
#include "messaging/ITgSender.h"
#include "tests/fakes/NoPhones.h"
#include "tests/fakes/ReportRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TReport = TReportRecorder::TReport;

// The texts handed to Telegram, on the dispatch thread.
class TRecordingTg final : public ITgSender {
public:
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
    mutable std::mutex FLock;
    std::vector<QString> FTexts;
};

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
    EventIntake() { FStatus.SetLogState(FReports.Sink()); }
    ~EventIntake() override { FIntake.Close(0ms); }

    // Every event then goes to one extra chat, its text naming the event's message.
    void DeliverToOneChat()
    {
        FSettings.Set(&TConf::TgEn, true);
        FSettings.Set(&TConf::TgOnlyAdd, true);
        FSettings.Set(&TConf::TgAdd, QStringLiteral("111"));
        FSettings.Set(&TConf::TgMessFrm, QStringLiteral("$Mn&"));
    }

    // Dispatches what is queued, then ends the dispatch thread.
    std::size_t Drain() { return FIntake.Close(30s); }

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
    FIntake.Datagram(text.toUtf8());
    FSettings.SetSwitch(TSwitch::LogUdp, true);
    FIntake.Datagram(text.toUtf8());
    EXPECT_EQ(Drain(), 0u);
    EXPECT_EQ(FReports.Reports(), (std::vector<TReport>{{TobjServMes, TstRecMes, text}}));
}

// Every datagram that yields no event says so, with its text, whether LogUdp is on or not.
TEST_F(EventIntake, DroppedDatagramsAreReported)
{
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
    DeliverToOneChat();
    for (const auto& c : cases) {
        FReports.Clear();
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
    EXPECT_EQ(Drain(), 0u);
    FIntake.Datagram(QStringLiteral("Message:поздно, DateTime:2024-11-14 10:00, IsKeyEvent:1").toUtf8());
    FIntake.Event(TMes{});
    EXPECT_EQ(FIntake.Pending(), 0u);
    EXPECT_TRUE(FTg.Texts().empty());
}

} // namespace
