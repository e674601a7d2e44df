/*
 * Checks how TTgCommands handles incoming messages, callback queries and channel posts, using a
 * fake Bot API and hooks that only record what they are given. The fixture points each hook at a
 * test field: the two flag hooks read FLogTg and FGetIdEn, and the action hooks append a line to
 * FCalls. A test sets the flags, feeds in a parsed update and compares the requests the fake
 * received (flattened by Sent), the hook calls and the recorded reports. The handlers' clock
 * stands at kNowSeconds, so every message dated then is fresh. The age test builds its own
 * TTgCommands over the same API and hooks, each with a different clock.
 */
#include "telegram/TgCommands.h"

#include "telegram/TgBotApi.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>

namespace {

using TReports = std::vector<TReportRecorder::TReport>;

constexpr qint64 kUser = 5550001;
// Text dates messages at this value by default, so a default message is zero seconds old.
constexpr qint64 kNowSeconds = 1731580200; // the handlers' clock stands still here
// The spaces after each command differ from line to line. HelpTextIsExact compares them exactly,
// and its four "\r\n" separators give five lines.
const QString kHelp = QStringLiteral("Меню действий:\r\n/lastmes      - Получить последние события\r\n"
                                     "/reguser      - Подписаться на прием сообщений\r\n"
                                     "/unreguser - Отписаться от приема сообщений\r\n"
                                     "/help            - Вывод меню действий");
const QString kWelcome = QStringLiteral("Добро пожаловать в Bot СКУД Kestrava.");

class TgCommandsTest : public ::testing::Test {
protected:
    // FFake is declared before FApi, so it is already built when FApi takes its URL and token
    // here.
    TgCommandsTest()
        : FApi(FFake.BaseUrl(), FFake.Token(), nullptr, {})
    {
        TTgHooks& hooks = FHooks;
        hooks.Report = FRecorder.Sink();
        // These lambdas read the flags on every call, so a test can change FLogTg or FGetIdEn
        // after FCommands exists and the next update sees the change.
        hooks.LogTg = [this] { return FLogTg; };
        hooks.TgGetIdEn = [this] { return FGetIdEn; };
        hooks.RegUser = [this](qint64 id) { FCalls << QStringLiteral("reguser %1").arg(id); };
        hooks.UnregUser = [this](qint64 id) { FCalls << QStringLiteral("unreguser %1").arg(id); };
        hooks.LastMes = [this](qint64 id) { FCalls << QStringLiteral("lastmes %1").arg(id); };
        hooks.OnContact = [this](const TTgMessage& m) {
            // This dereferences Contact without a check. The shown tests only reach it with
            // messages that carry a contact.
            FCalls << QStringLiteral("contact %1").arg(m.Contact->PhoneNumber);
        };
        FCommands = std::make_unique<TTgCommands>(FApi, FHooks, FClock);
    }

    // The handlers' clock standing `clockMs` past kNowSeconds.
    static QDateTime At(qint64 clockMs)
    {
        // For example, At(999) gives kNowSeconds * 1000 + 999 ms, which is 999 ms into the same
        // whole second.
        return QDateTime::fromMSecsSinceEpoch(kNowSeconds * 1000 + clockMs);
    }

    // The sender is always kUser, "Иван Иванов (ivan)". Only the chat, which defaults to the
    // sender's own, and the date vary.
    static TTgMessage Text(const QString& text, qint64 chatId = kUser, qint64 date = kNowSeconds)
    {
        return TTgMessage::FromJson(
            TFakeBotApi::Message(chatId,
                                 TFakeBotApi::User(kUser, QStringLiteral("Иван"), QStringLiteral("Иванов"),
                                                   QStringLiteral("ivan")),
                                 text, date));
    }

    // Each request as "method chat_id: text", in order.
    QStringList Sent() const
    {
        // An answerCallbackQuery request has no chat_id or text, so it is written as "answer
        // <query id>". Every other request becomes, for example, "sendMessage 5550001: <text>".
        QStringList sent;
        for (const auto& request : FFake.Requests()) {
            const QJsonObject& p = request.Params;
            if (request.Method == QLatin1String("answerCallbackQuery"))
                sent << QStringLiteral("answer ") + p.value("callback_query_id").toString();
            else
                sent << QStringLiteral("%1 %2: %3")
                            .arg(request.Method)
                            .arg(p.value("chat_id").toInteger())
                            .arg(p.value("text").toString());
        }
        return sent;
    }

    TFakeBotApi FFake;
    TTgBotApi FApi;
    TReportRecorder FRecorder;
    TManualClock FClock{At(0)};
    TTgHooks FHooks;
    std::unique_ptr<TTgCommands> FCommands;
    bool FLogTg = false;
    bool FGetIdEn = false;
    QStringList FCalls;
};

TEST_F(TgCommandsTest, HelpTextIsExact)
{
    EXPECT_EQ(TTgCommands::HelpText(), kHelp);
    EXPECT_EQ(TTgCommands::HelpText().count(QStringLiteral("\r\n")), 4);
}

// The first word decides, compared exactly; the reply goes to the sender.
TEST_F(TgCommandsTest, TextCommands)
{
    // This is the one line a help reply to kUser flattens to.
    const QString help = QStringLiteral("sendMessage %1: ").arg(kUser) + kHelp;
    struct TCase {
        QString Text;
        QStringList Sent;
        QStringList Calls;
    };
    // Only the first word counts. "/help me please" still gets help, but "/HELP", the "@bot"
    // suffix and a leading space get nothing. A newline does not end the first word, so
    // "/help\nmore" gets nothing either. "/start" sends the welcome and then the help.
    const TCase cases[] = {
        {QStringLiteral("/start"), {QStringLiteral("sendMessage %1: ").arg(kUser) + kWelcome, help}, {}},
        {QStringLiteral("/help"), {help}, {}},
        {QStringLiteral("/help me please"), {help}, {}},
        {QStringLiteral("/HELP"), {}, {}},
        {QStringLiteral("/help@kestrava_test_bot"), {}, {}},
        {QStringLiteral(" /help"), {}, {}},
        {QStringLiteral("/help\nmore"), {}, {}},
        {QStringLiteral("/lastmes"), {}, {QStringLiteral("lastmes %1").arg(kUser)}},
        {QStringLiteral("/reguser now"), {}, {QStringLiteral("reguser %1").arg(kUser)}},
        {QStringLiteral("/unreguser"), {}, {QStringLiteral("unreguser %1").arg(kUser)}},
        {QStringLiteral("привет"), {}, {}},
    };
    for (const TCase& c : cases) {
        // Both records are cleared for each case, so each case sees only its own requests and
        // calls.
        FFake.ClearRequests();
        FCalls.clear();
        FCommands->TgOnMessage(Text(c.Text));
        EXPECT_EQ(Sent(), c.Sent) << c.Text.toStdString();
        EXPECT_EQ(FCalls, c.Calls) << c.Text.toStdString();
    }
    // Both flags stay false in this test, so no case may produce a report.
    EXPECT_TRUE(FRecorder.Reports().empty());
}

TEST_F(TgCommandsTest, LogTgAndRecipientIdReports)
{
    FLogTg = true;
    FGetIdEn = true;
    // With both flags on, every message gives a TstRecMes report "LastName FirstName (username):
    // text" and then a TstGetId report "chatId:firstWord". This holds even for "/HELP", which gets
    // no reply.
    FCommands->TgOnMessage(Text(QStringLiteral("/HELP me")));
    // The second argument is the chat, so the TstGetId report uses this chat id rather than the
    // sender's id.
    FCommands->TgOnMessage(Text(QStringLiteral("K7Q2 и ещё слова"), -4001234567));
    // With no last name or username, the report starts with a space and shows "()". The text
    // starts with a space, so its first word is empty and the TstGetId report is just "5550001:".
    TTgMessage anonymous = Text(QStringLiteral(" текст"));
    anonymous.From.LastName.clear();
    anonymous.From.Username.clear();
    FCommands->TgOnMessage(anonymous);

    const TReports expected{
        {TobjTg, TstRecMes, QStringLiteral("Иванов Иван (ivan): /HELP me")},
        {TobjTg, TstGetId, QStringLiteral("%1:/HELP").arg(kUser)},
        {TobjTg, TstRecMes, QStringLiteral("Иванов Иван (ivan): K7Q2 и ещё слова")},
        {TobjTg, TstGetId, QStringLiteral("-4001234567:K7Q2")},
        {TobjTg, TstRecMes, QStringLiteral(" Иван ():  текст")},
        {TobjTg, TstGetId, QStringLiteral("%1:").arg(kUser)},
    };
    EXPECT_EQ(FRecorder.Reports(), expected);
    EXPECT_TRUE(FFake.Requests().empty());
}

// Whole seconds between the message date and now, in either direction, truncated; above 30 the
// message leaves no trace at all.
TEST_F(TgCommandsTest, MessagesOlderThanThirtySecondsAreIgnored)
{
    FLogTg = true;
    struct TCase {
        qint64 AgeSeconds; // positive: in the past
        qint64 ClockMs;    // milliseconds past kNowSeconds
        bool Handled;
    };
    // For example, an age of 30 with a clock 999 ms past gives 30.999 s, which truncates to 30 and
    // is handled, while an age of 31 is not. A date 30 s in the future passes and 31 s does not.
    const TCase cases[] = {
        {30, 0, true},  {30, 999, true}, {31, 0, false}, {300, 0, false},
        {-30, 0, true}, {-31, 0, false}, {0, 0, true},
    };
    for (const TCase& c : cases) {
        FFake.ClearRequests();
        FRecorder.Clear();
        const TManualClock clock(At(c.ClockMs));
        // A temporary TTgCommands gets this case's clock. It shares FApi and FHooks, whose records
        // the loop clears first.
        TTgCommands(FApi, FHooks, clock)
            .TgOnMessage(Text(QStringLiteral("/help"), kUser, kNowSeconds - c.AgeSeconds));
        EXPECT_EQ(FFake.Requests().size(), c.Handled ? 1u : 0u) << c.AgeSeconds << " " << c.ClockMs;
        // A handled "/help" gives exactly one request, the help reply, and one report, TstRecMes,
        // because FLogTg is on and FGetIdEn is off.
        EXPECT_EQ(FRecorder.Reports().size(), c.Handled ? 1u : 0u) << c.AgeSeconds << " " << c.ClockMs;
    }
}

TEST_F(TgCommandsTest, MessagesWithoutTextGoByKind)
{
    FLogTg = true;
    FGetIdEn = true;
    QJsonObject photo =
        TFakeBotApi::Message(kUser, TFakeBotApi::User(kUser, QStringLiteral("Иван")), QString(), kNowSeconds);
    photo.remove("text");
    // The caption reads "/help", but it is not taken as text: even with both flags on, the photo
    // gets no reply and no report.
    photo.insert("caption", QStringLiteral("/help"));
    photo.insert("photo", QJsonArray{QJsonObject{{"file_id", "f1"}, {"width", 90}, {"height", 90}}});
    FCommands->TgOnMessage(TTgMessage::FromJson(photo));

    // The contact message is the photo message with the caption and photo removed and a contact
    // added.
    QJsonObject contact = photo;
    contact.remove("caption");
    contact.remove("photo");
    contact.insert("contact",
                   QJsonObject{{"phone_number", "+79001234567"}, {"first_name", "Иван"}, {"user_id", kUser}});
    FCommands->TgOnMessage(TTgMessage::FromJson(contact));

    EXPECT_TRUE(FFake.Requests().empty());
    EXPECT_TRUE(FRecorder.Reports().empty());
    // Only OnContact runs, and it receives the shared phone number.
    EXPECT_EQ(FCalls, QStringList{QStringLiteral("contact +79001234567")});
}

// Answered first, with nothing but the id; then the action for the user who pressed.
TEST_F(TgCommandsTest, CallbackQueries)
{
    FLogTg = true;
    FGetIdEn = true;
    const QString help = QStringLiteral("sendMessage %1: ").arg(kUser) + kHelp;
    struct TCase {
        QString Data;
        QStringList Sent;
        QStringList Calls;
    };
    // Callback data is matched without a slash and with exact case. "/help" and "HELP" are
    // answered and nothing more.
    const TCase cases[] = {
        {QStringLiteral("help"), {QStringLiteral("answer q1"), help}, {}},
        {QStringLiteral("lastmes"), {QStringLiteral("answer q1")}, {QStringLiteral("lastmes %1").arg(kUser)}},
        {QStringLiteral("reguser"), {QStringLiteral("answer q1")}, {QStringLiteral("reguser %1").arg(kUser)}},
        {QStringLiteral("unreguser"),
         {QStringLiteral("answer q1")},
         {QStringLiteral("unreguser %1").arg(kUser)}},
        {QStringLiteral("/help"), {QStringLiteral("answer q1")}, {}},
        {QStringLiteral("HELP"), {QStringLiteral("answer q1")}, {}},
    };
    for (const TCase& c : cases) {
        FFake.ClearRequests();
        FCalls.clear();
        FCommands->TgOnCallbackQuery(TTgCallbackQuery::FromJson(TFakeBotApi::CallbackQuery(
            QStringLiteral("q1"), TFakeBotApi::User(kUser, QStringLiteral("Иван")), c.Data)));
        EXPECT_EQ(Sent(), c.Sent) << c.Data.toStdString();
        EXPECT_EQ(FCalls, c.Calls) << c.Data.toStdString();
        const auto requests = FFake.Requests();
        ASSERT_FALSE(requests.empty()) << c.Data.toStdString();
        // The first request is always the answer, and its parameters are exactly the query id.
        EXPECT_EQ(requests.front().Params, (QJsonObject{{"callback_query_id", "q1"}}));
    }
    // Callback queries give no report, even with LogTg and TgGetIdEn on.
    EXPECT_TRUE(FRecorder.Reports().empty());
}

TEST_F(TgCommandsTest, ChannelPostsAreOnlyReportedInRecipientIdMode)
{
    // The post is an hour old and still gets reported below, so the thirty-second cutoff applied
    // to messages does not stop channel posts.
    QJsonObject post =
        TFakeBotApi::Message(-1009876543210, QJsonObject(), QStringLiteral("K7Q2 пост"), kNowSeconds - 3600);
    QJsonObject empty = post;
    empty.remove("text");

    // FGetIdEn is still false here, so this first post leaves no trace.
    FCommands->TgOnChannelPost(TTgMessage::FromJson(post));
    FGetIdEn = true;
    FLogTg = true;
    FCommands->TgOnChannelPost(TTgMessage::FromJson(post));
    FCommands->TgOnChannelPost(TTgMessage::FromJson(empty));

    // Channel posts give TstGetId only, even with LogTg on, and the report carries the whole text
    // rather than the first word. A post without text gives "chat:".
    const TReports expected{
        {TobjTg, TstGetId, QStringLiteral("-1009876543210:K7Q2 пост")},
        {TobjTg, TstGetId, QStringLiteral("-1009876543210:")},
    };
    EXPECT_EQ(FRecorder.Reports(), expected);
    EXPECT_TRUE(FFake.Requests().empty());
}

} // namespace
