/*
 * Tests TTgBotApi against TFakeBotApi, a fake Bot API server that records each request (method,
 * token, content type, parameters, uploaded file, arrival time) and can queue refusals, hold
 * answers or go down. Each test builds its client through the fixture's Api(), which counts, via
 * the connectivity callback, how many requests Telegram answered and how many it did not. Passing
 * a TManualClock makes the 429 wait and the poller's pause move only when the test advances that
 * clock. The checks cover exact request bodies, reply fields, one bounded retry on 429,
 * interrupting that wait, and splitting long text.
 */
#include "telegram/TgBotApi.h"

#include "telegram/TgPolling.h"
#include "telegram/TgTextSplit.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Parses an expected JSON literal for comparison with the recorded parameters; QJsonObject
// compares by content, so key order in the literal does not matter, and malformed JSON yields an
// empty object, which then fails the comparison.
QJsonObject Obj(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

class TgBotApiTest : public ::testing::Test {
protected:
    // Each call replaces the previous client, so a test that calls it per case starts each case
    // with a fresh client and fresh options; the returned reference is valid only until the next
    // call.
    TTgBotApi& Api(TTgBotApi::TOptions options = {}, const IClock& clock = RealClock())
    {
        // The callback sorts every request by whether any HTTP answer came back; the counters are
        // atomic because several tests send from a std::async thread.
        FApi = std::make_unique<TTgBotApi>(
            FFake.BaseUrl(), FFake.Token(),
            [this](const QString&, const THttpResponse& response, const TTgReply&) {
                (response.Responded ? FResponded : FNotResponded)++;
            },
            options, clock);
        return *FApi;
    }

    // Declared before FApi, so it is destroyed after the client that talks to it.
    TFakeBotApi FFake;
    std::unique_ptr<TTgBotApi> FApi;
    std::atomic<int> FResponded{0};
    std::atomic<int> FNotResponded{0};
};

TEST_F(TgBotApiTest, RequestsCarryExactlyTheirParameters)
{
    TTgBotApi& api = Api();
    // Uses the poller's own limit, timeout and update kinds, so the expected body below pins them:
    // limit 100, timeout 0 and seven kinds.
    api.GetUpdates(1005, TTgPolling::kLimit, TTgPolling::kTimeout, TTgPolling::AllowedUpdates());
    api.AnswerCallbackQuery(QStringLiteral("cb-77"));
    api.SetMyCommands({});
    api.SetMyCommands({{QStringLiteral("lastmes"), QStringLiteral("Получить последние события")},
                       {QStringLiteral("help"), QStringLiteral("Вывод меню действий")}});

    const auto requests = FFake.Requests();
    // Four calls give exactly four requests: none is split, repeated or preceded by another call.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Token, FFake.Token());
        EXPECT_EQ(request.ContentType, QStringLiteral("application/json"));
    }
    EXPECT_EQ(requests[0].Method, QStringLiteral("getUpdates"));
    EXPECT_EQ(requests[0].Params,
              Obj(R"({"offset":1005,"limit":100,"timeout":0,"allowed_updates":["message","edited_message",
                  "channel_post","edited_channel_post","inline_query","chosen_inline_result","callback_query"]})"));
    EXPECT_EQ(requests[1].Method, QStringLiteral("answerCallbackQuery"));
    EXPECT_EQ(requests[1].Params, Obj(R"({"callback_query_id":"cb-77"})"));
    // An empty command list is still sent, as an empty array rather than a missing key.
    EXPECT_EQ(requests[2].Params, Obj(R"({"commands":[]})"));
    EXPECT_EQ(requests[3].Params,
              Obj(R"({"commands":[{"command":"lastmes","description":"Получить последние события"},
                                                     {"command":"help","description":"Вывод меню действий"}]})"));
    // The four requests were all answered, so the callback counted four and no failures.
    EXPECT_EQ(FResponded, 4);
}

TEST_F(TgBotApiTest, SendMessageKeyboards)
{
    struct TCase {
        TTgKeyboard Keyboard;
        const char* Expected;
    };
    // Keep adds no reply_markup, Remove asks Telegram to remove the keyboard, and RequestContact
    // sends a one-button keyboard that asks for the contact.
    const TCase cases[] = {
        {TTgKeyboard::Keep, R"({"chat_id":-1001234567890123,"text":"Вход"})"},
        {TTgKeyboard::Remove,
         R"({"chat_id":-1001234567890123,"text":"Вход","reply_markup":{"remove_keyboard":true}})"},
        {TTgKeyboard::RequestContact,
         R"({"chat_id":-1001234567890123,"text":"Вход","reply_markup":{"keyboard":[[{"text":"Отправить контакт",
             "request_contact":true}]],"resize_keyboard":true}})"},
    };
    TTgBotApi& api = Api();
    for (const TCase& c : cases) {
        FFake.ClearRequests();
        const TTgReply reply = api.SendMessage(-1001234567890123, QStringLiteral("Вход"), c.Keyboard);
        EXPECT_TRUE(reply.Ok);
        const auto sent = FFake.Requests(QStringLiteral("sendMessage"));
        ASSERT_EQ(sent.size(), 1u);
        // The keyboard's number names the failing case in the output.
        EXPECT_EQ(sent[0].Params, Obj(c.Expected)) << int(c.Keyboard);
    }
}

TEST_F(TgBotApiTest, SendPhotoNamesTheUploadAfterTheCaption)
{
    struct TCase {
        QString Caption;
        QString FileName;
    };
    // The upload is named after the caption's text following its last slash or backslash, so
    // "a\\b/c\\Сидоров" gives "Сидоров" and a double space is kept; a caption ending in a
    // separator leaves nothing, and "photo" is used instead.
    const TCase cases[] = {
        {QStringLiteral("Иванов  Иван Иванович"), QStringLiteral("Иванов  Иван Иванович")},
        {QStringLiteral("отдел/Петров П."), QStringLiteral("Петров П.")},
        {QStringLiteral("a\\b/c\\Сидоров"), QStringLiteral("Сидоров")},
        {QStringLiteral("каталог/"), QStringLiteral("photo")},
    };
    // The explicit length of 16 keeps the embedded zero bytes, so the check below shows binary
    // data reaches the server unchanged.
    const QByteArray photo("\x89PNG\r\n\x1a\n\x00\x00binary", 16);
    TTgBotApi& api = Api();
    for (const TCase& c : cases) {
        FFake.ClearRequests();
        EXPECT_TRUE(api.SendPhoto(42, c.Caption, photo).Ok);
        const auto sent = FFake.Requests(QStringLiteral("sendPhoto"));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].ContentType.startsWith(QLatin1String("multipart/form-data")));
        // The caption itself is never shortened, only the file name is.
        EXPECT_EQ(sent[0].Params, (QJsonObject{{"chat_id", "42"}, {"caption", c.Caption}}));
        EXPECT_EQ(sent[0].FileField, QStringLiteral("photo"));
        EXPECT_EQ(sent[0].FileName, c.FileName);
        EXPECT_EQ(sent[0].FileData, photo);
    }
}

TEST_F(TgBotApiTest, ReplyCarriesWhatTelegramAnswered)
{
    TTgBotApi& api = Api();
    FFake.QueueReply(QStringLiteral("sendMessage"), 400,
                     TFakeBotApi::Refusal(400, QStringLiteral("Bad Request: chat not found")));
    const TTgReply refused = api.SendMessage(5, QStringLiteral("x"), TTgKeyboard::Keep);
    EXPECT_TRUE(refused.Responded);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.HttpStatus, 400);
    EXPECT_EQ(refused.ErrorCode, 400);
    EXPECT_EQ(refused.Description, QStringLiteral("Bad Request: chat not found"));

    const TTgReply me = api.GetMe();
    EXPECT_TRUE(me.Ok);
    EXPECT_EQ(me.Result.toObject().value("id").toInteger(), TFakeBotApi::kBotId);

    // This client has no callback, so its 401 is not counted; FResponded below is 2, from the
    // refused send and GetMe.
    TTgBotApi wrongToken(FFake.BaseUrl(), QStringLiteral("1:wrong"), nullptr, {});
    const TTgReply unauthorized = wrongToken.GetMe();
    EXPECT_TRUE(unauthorized.Responded);
    EXPECT_FALSE(unauthorized.Ok);
    EXPECT_EQ(unauthorized.HttpStatus, 401);

    EXPECT_EQ(FResponded, 2);
    // With the fake down no HTTP answer comes back: the reply says so, carries a reason, and the
    // callback counts it once as not answered.
    FFake.Down();
    const TTgReply down = api.GetMe();
    EXPECT_FALSE(down.Responded);
    EXPECT_FALSE(down.Ok);
    EXPECT_FALSE(down.Description.isEmpty());
    EXPECT_EQ(FNotResponded, 1);
}

// 429: wait retry_after (bounded), then exactly one more try, whose answer is returned.
TEST_F(TgBotApiTest, TooManyRequestsIsWaitedOutOnce)
{
    struct TCase {
        const char* Name;
        int RetryAfter;
        int Refusals; // 429 answers queued before the ordinary ones
        bool Ok;
        std::chrono::milliseconds Cap;
        std::chrono::milliseconds MinWait;
    };
    // With retry_after 1 s the second try waits at least 950 ms; with retry_after 30 s and a 300
    // ms cap it waits about 300 ms. Two queued refusals show that the second 429 is returned
    // instead of a third try, so every case ends with two requests.
    const TCase cases[] = {
        {"second try succeeds", 1, 1, true, 60s, 950ms},
        {"second 429 is returned", 1, 2, false, 60s, 950ms},
        {"wait capped", 30, 1, true, 300ms, 280ms},
    };
    for (const TCase& c : cases) {
        TTgBotApi::TOptions options;
        options.MaxRetryWait = c.Cap;
        TTgBotApi& api = Api(options);
        FFake.ClearRequests();
        for (int i = 0; i < c.Refusals; ++i)
            FFake.QueueReply(QStringLiteral("sendMessage"), 429,
                             TFakeBotApi::Refusal(
                                 429, QStringLiteral("Too Many Requests: retry after %1").arg(c.RetryAfter),
                                 c.RetryAfter));
        const TTgReply reply = api.SendMessage(9, QStringLiteral("событие"), TTgKeyboard::Keep);
        EXPECT_EQ(reply.Ok, c.Ok) << c.Name;
        EXPECT_EQ(reply.TooManyRequests(), !c.Ok) << c.Name;
        const auto sent = FFake.Requests(QStringLiteral("sendMessage"));
        ASSERT_EQ(sent.size(), 2u) << c.Name;
        EXPECT_GE(sent[1].At - sent[0].At, c.MinWait) << c.Name;
        // The upper bound shows the wait was not longer than meant; in the capped case the two
        // requests are under 1080 ms apart, not 30 s.
        EXPECT_LT(sent[1].At - sent[0].At, c.MinWait + 800ms) << c.Name;
    }
    // The cap that applies in production.
    EXPECT_EQ(TTgBotApi::TOptions{}.MaxRetryWait, 60s);
}

// The wait for retry_after is a wait on the clock: the second try goes out when the clock has
// moved by retry_after, however little real time has passed.
TEST_F(TgBotApiTest, TheWaitForRetryAfterIsReadFromTheClock)
{
    TManualClock clock;
    TTgBotApi& api = Api({}, clock);
    FFake.QueueReply(QStringLiteral("sendMessage"), 429,
                     TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests"), 30));
    // SendMessage blocks through the wait, so it runs on its own thread while the test drives the
    // clock.
    auto send = std::async(std::launch::async,
                           [&] { return api.SendMessage(9, QStringLiteral("событие"), TTgKeyboard::Keep); });
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendMessage"), 1));
    // The clock is advanced only once the client waits on it, so both advances count from the
    // start of that wait.
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; }));
    // After 29 of the 30 seconds the second try has not gone out; the last second releases it.
    clock.Advance(29s);
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u);
    clock.Advance(1s);
    ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(send.get().Ok);
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 2u);
}

// The first poll goes out at once; the pause between polls is a wait on the clock, counted from
// the end of the last poll.
TEST_F(TgBotApiTest, ThePollersPauseIsReadFromTheClock)
{
    TManualClock clock;
    TTgBotApi& api = Api({}, clock);
    // The pause is one hour on a clock that moves only when advanced; the handler ignores updates.
    TTgPolling polling(
        api, [](const TTgUpdate&) {}, 1h, clock);
    polling.Start();
    ASSERT_TRUE(WaitUntil([&] { return polling.Polls() == 1; })) << "the first poll without a wait";
    // For polls 2 and 3, advancing 1 ms short of the hour leaves the count unchanged, and the last
    // millisecond lets the next poll out.
    for (quint64 poll = 2; poll <= 3; ++poll) {
        ASSERT_TRUE(WaitUntil([&] { return clock.Waiting() == 1; })) << poll;
        clock.Advance(1h - 1ms);
        EXPECT_EQ(polling.Polls(), poll - 1);
        clock.Advance(1ms);
        ASSERT_TRUE(WaitUntil([&] { return polling.Polls() == poll; })) << poll;
    }
    polling.Stop();
    // Three polls in all: the first at once and two released by the clock.
    EXPECT_EQ(FFake.Requests(QStringLiteral("getUpdates")).size(), 3u);
}

// A message's request is built without sending anything, and whoever carries it gets the same
// request to Telegram as SendMessageOnce sends. Its answer is read without a wait or a second try,
// and tells the bot's connectivity what it tells after any request, except for an aborted one.
TEST_F(TgBotApiTest, AMessageIsARequestAndItsAnswer)
{
    TTgBotApi& api = Api();
    const QString text = QStringLiteral("Иванов \"Вход\"\n14/11 & 100%");
    // Quotes, a newline, a slash, "&" and "%" in the text show the body is encoded so that
    // Telegram gets the text unchanged.
    const THttpRequest request = api.MessageRequest(-1001234567890123, text);
    EXPECT_TRUE(FFake.Requests().empty());
    // A separate THttpClient carries the request, as any other sender would.
    const THttpResponse answered = THttpClient().Execute(request);
    const auto sent = FFake.Requests(QStringLiteral("sendMessage"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Token, FFake.Token());
    EXPECT_EQ(sent[0].ContentType, QStringLiteral("application/json"));
    EXPECT_EQ(sent[0].Params, (QJsonObject{{"chat_id", qint64(-1001234567890123)}, {"text", text}}));
    // Executing the request alone never reaches the callback; only MessageAnswer reports.
    EXPECT_EQ(FResponded + FNotResponded, 0) << "nothing is told before the answer is read";

    struct TCase {
        const char* Why;
        THttpResponse Response;
        bool Ok;
        bool TooManyRequests;
        int Responded;
        int NotResponded;
    };
    THttpResponse unanswered;
    unanswered.Failure = QStringLiteral("Connection refused");
    THttpResponse aborted;
    aborted.Failure = QStringLiteral("aborted");
    aborted.Aborted = true;
    THttpResponse refused;
    refused.Responded = true;
    refused.Status = 429;
    refused.Body = QJsonDocument(TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests"), 45)).toJson();
    // A real answer counts as answered; a refused connection as not answered; an aborted request
    // counts as neither; a 429 counts as answered and is returned as TooManyRequests without a
    // wait or a second request.
    const TCase cases[] = {
        {"answered", answered, true, false, 1, 0},
        {"no answer", unanswered, false, false, 0, 1},
        {"aborted", aborted, false, false, 0, 0},
        {"too many requests", refused, false, true, 1, 0},
    };
    for (const TCase& c : cases) {
        FResponded = 0;
        FNotResponded = 0;
        const TTgReply reply = api.MessageAnswer(c.Response);
        EXPECT_EQ(reply.Ok, c.Ok) << c.Why;
        EXPECT_EQ(reply.TooManyRequests(), c.TooManyRequests) << c.Why;
        EXPECT_EQ(FResponded, c.Responded) << c.Why;
        EXPECT_EQ(FNotResponded, c.NotResponded) << c.Why;
    }
    EXPECT_EQ(FFake.Requests().size(), 1u) << "reading an answer sends nothing";
}

TEST_F(TgBotApiTest, InterruptEndsTheWaitWithoutRetrying)
{
    TTgBotApi& api = Api();
    // A 45 s retry_after is far beyond the test's 2 s limit, so only Interrupt can end the wait in
    // time.
    FFake.QueueReply(QStringLiteral("sendPhoto"), 429,
                     TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests"), 45));
    auto send =
        std::async(std::launch::async, [&] { return api.SendPhoto(9, QStringLiteral("Иванов"), "img"); });
    ASSERT_TRUE(FFake.WaitForRequests(QStringLiteral("sendPhoto"), 1));
    const auto start = std::chrono::steady_clock::now();
    // Interrupt ends the wait within a second: the 429 reply is returned with its retry_after of
    // 45, and no second request is made.
    api.Interrupt();
    ASSERT_EQ(send.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const TTgReply reply = send.get();
    EXPECT_TRUE(reply.TooManyRequests());
    EXPECT_EQ(reply.RetryAfter, 45);
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendPhoto")).size(), 1u);

    // Later sends go out once each, with no wait.
    FFake.QueueReply(QStringLiteral("sendMessage"), 429,
                     TFakeBotApi::Refusal(429, QStringLiteral("Too Many Requests"), 45));
    EXPECT_TRUE(api.SendMessage(9, QStringLiteral("x"), TTgKeyboard::Keep).TooManyRequests());
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u);
}

TEST_F(TgBotApiTest, LongTextGoesOutInSeveralMessages)
{
    QStringList lines;
    // 300 lines of about 47 characters each make roughly 14,000 characters, checked below to
    // exceed two pieces.
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("Строка %1 события с достаточно длинным текстом").arg(i);
    const QString text = lines.join(QStringLiteral("\n"));
    ASSERT_GT(text.size(), 2 * kTgMaxText);

    TTgBotApi& api = Api();
    EXPECT_TRUE(api.SendText(77, text, TTgKeyboard::Remove).Ok);
    const auto sent = FFake.Requests(QStringLiteral("sendMessage"));
    // SendText sends one message per piece of SplitTgText, here at least three.
    ASSERT_EQ(sent.size(), std::size_t(SplitTgText(text).size()));
    ASSERT_GE(sent.size(), 3u);
    QStringList received;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        received << sent[i].Params.value("text").toString();
        EXPECT_LE(received.last().size(), kTgMaxText);
        // Only the last piece carries the keyboard markup, so the keyboard changes once, after all
        // the text has gone out.
        EXPECT_EQ(sent[i].Params.contains("reply_markup"), i + 1 == sent.size()) << i;
    }
    // Joining the pieces with newlines gives back the text, so the splits fall at line breaks and
    // only the breaks between pieces are dropped.
    EXPECT_EQ(received.join(QStringLiteral("\n")), text);

    // A refused piece stops the rest; its answer is what the caller sees.
    FFake.ClearRequests();
    // Only the first piece is refused, with 403; the single recorded request shows that no later
    // piece was tried.
    FFake.QueueReply(QStringLiteral("sendMessage"), 403,
                     TFakeBotApi::Refusal(403, QStringLiteral("Forbidden: bot was blocked by the user")));
    const TTgReply refused = api.SendText(77, text, TTgKeyboard::Keep);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Description, QStringLiteral("Forbidden: bot was blocked by the user"));
    EXPECT_EQ(FFake.Requests(QStringLiteral("sendMessage")).size(), 1u);
}

} // namespace
