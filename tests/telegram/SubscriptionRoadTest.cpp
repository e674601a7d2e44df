// A subscription made in the bot's dialogue decides where the next datagram event goes: shared
// contact -> marker in the database -> delivery; /unreguser -> no more delivery.

#include "tests/telegram/BotOnDemoDatabase.h"

#include "tests/fakes/LoopbackSender.h"
#include "tests/fakes/WaitUntil.h"

#include <thread>

namespace {

class SubscriptionRoad : public BotOnDemoDatabase {
protected:
    SubscriptionRoad()
        : BotOnDemoDatabase(TBotHost::Driver)
    {
    }

    void SendEvent(const QString& message) const
    {
        const QByteArray payload =
            QStringLiteral("DateTime:2024-11-14T13:30:00, IsKeyEvent:1, EmployeeId:%1, Message:%2, "
                           "EmployeeFullName:Иванов Иван Иванович")
                .arg(Employee(1).toLower(), message)
                .toUtf8();
        SendLoopbackDatagram(FDriver->UdpPort(), payload);
    }

    // The texts the bot sent to one chat; messages that waited together went as one, joined by a
    // blank line.
    QStringList SentTo(qint64 chat) const
    {
        QStringList texts;
        const QString prefix = QString::number(chat) + u' ';
        for (const QString& line : Sent())
            if (line.startsWith(prefix))
                texts << line.mid(prefix.size()).split(QStringLiteral("\n\n"));
        return texts;
    }
};

TEST_F(SubscriptionRoad, SubscribedUserGetsTheNextEventAndNoneAfterCancelling)
{
    constexpr qint64 kUser = 9001;
    SetTgMessFrm(QStringLiteral("$Ln&$Mn&"));

    // Иванов's number is stored as "+7" "701" "1234567"; Telegram delivers it with the "+".
    ShareContact(TFakeBotApi::User(kUser, QStringLiteral("Иван")), QStringLiteral("+77011234567"), kUser);
    ASSERT_EQ(Description(1), QStringLiteral("TgBot9001"));

    FDriver->SetTgAdd(QStringLiteral("555"));
    SendEvent(QStringLiteral("Вход"));
    EXPECT_TRUE(WaitUntil([&] { return SentTo(kUser).contains(QStringLiteral("Иванов Вход ")); }));

    Say(kUser, QStringLiteral("/unreguser"));
    EXPECT_EQ(Description(1), QStringLiteral("Tg удален9001"));
    const qsizetype before = SentTo(kUser).size();
    SendEvent(QStringLiteral("Выход"));
    SendEvent(QStringLiteral("Выход2"));
    // Events are delivered in order, so once the extra chat has the second one the first is done.
    ASSERT_TRUE(WaitUntil([&] { return SentTo(555).contains(QStringLiteral("Иванов Выход2 ")); }));
    EXPECT_EQ(SentTo(kUser).size(), before);
}

} // namespace
