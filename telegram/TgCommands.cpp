/*
 * Turns the updates the bot receives into its answers and into calls of the owner's hooks.
 * TgOnMessage drops messages outside the age window, then hands a text to TgOnTextMessage, which
 * reports it, takes its first word as the command and dispatches it. A callback query is answered
 * first and then dispatched on its data, while a channel post is only reported. A user action runs
 * only when its hook is set and the sender's id is non-zero, and every reply goes through the
 * bot's own client.
 */
#include "telegram/TgCommands.h"

#include "telegram/TgBotApi.h"

#include <QDateTime>

#include <cstdlib>
#include <utility>

const QString& TTgCommands::WelcomeText()
{
    static const QString text = QStringLiteral("Добро пожаловать в Bot СКУД Kestrava.");
    return text;
}

const QString& TTgCommands::HelpText()
{
    static const QString text = QStringLiteral("Меню действий:\r\n"
                                               "/lastmes      - Получить последние события\r\n"
                                               "/reguser      - Подписаться на прием сообщений\r\n"
                                               "/unreguser - Отписаться от приема сообщений\r\n"
                                               "/help            - Вывод меню действий");
    return text;
}

TTgCommands::TTgCommands(TTgBotApi& api, TTgHooks hooks, const IClock& clock)
    : FApi(api)
    , FHooks(std::move(hooks))
    , FClock(clock)
{
}

QString TTgCommands::FirstWord(const QString& text)
{
    // For example, "/reguser now" gives "/reguser" and " /help" gives an empty string, because the
    // blank sits at index 0.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

bool TTgCommands::TooOld(qint64 dateSeconds, qint64 nowMs)
{
    // The difference is taken in milliseconds and truncated to whole seconds, so a 31.5 s gap
    // (dateSeconds 1000, nowMs 1031500) counts as 31 and is too old, while 30.999 s counts as 30
    // and is kept. llabs makes a date in the future count the same way.
    const qint64 seconds = std::llabs(nowMs - dateSeconds * 1000) / 1000;
    return seconds > kMaxAgeSeconds;
}

qint64 TTgCommands::NowMs() const { return FClock.WallNow().toMSecsSinceEpoch(); }

void TTgCommands::Report(TStatus status, const QString& text) const
{
    if (FHooks.Report)
        FHooks.Report(TobjTg, status, text);
}

void TTgCommands::ForUser(const std::function<void(qint64)>& action, qint64 userId) const
{
    // A zero id stands for a sender that is not known, so nothing is done for it.
    if (action && userId != 0)
        action(userId);
}

void TTgCommands::TgOnMessage(const TTgMessage& message)
{
    if (TooOld(message.Date, NowMs()))
        return;
    if (message.Text)
        TgOnTextMessage(message);
    else if (message.Contact && FHooks.OnContact)
        FHooks.OnContact(message);
}

void TTgCommands::TgOnTextMessage(const TTgMessage& message)
{
    // TgOnMessage calls this only with a text, but the method is public, so an absent text is read
    // as empty.
    const QString text = message.Text.value_or(QString());
    if (Flag(FHooks.LogTg))
        Report(TstRecMes, message.From.LastName + QLatin1Char(' ') + message.From.FirstName +
                              QStringLiteral(" (") + message.From.Username + QStringLiteral("): ") + text);
    const QString command = FirstWord(text);
    // This reports the chat id rather than the sender id, which lets the operator learn the id a
    // chat is addressed by.
    if (Flag(FHooks.TgGetIdEn))
        Report(TstGetId, QString::number(message.ChatId) + QLatin1Char(':') + command);

    const qint64 userId = message.From.Id;
    if (command == QLatin1String("/start")) {
        if (userId != 0) {
            // The welcome and the menu go to the sender's id, not to message.ChatId, so a /start
            // written in a group is answered in the sender's private chat.
            FApi.SendText(userId, WelcomeText(), TTgKeyboard::Keep);
            TgSendHelp(userId);
        }
    } else if (command == QLatin1String("/lastmes")) {
        ForUser(FHooks.LastMes, userId);
    } else if (command == QLatin1String("/reguser")) {
        ForUser(FHooks.RegUser, userId);
    } else if (command == QLatin1String("/unreguser")) {
        ForUser(FHooks.UnregUser, userId);
    } else if (command == QLatin1String("/help")) {
        if (userId != 0)
            TgSendHelp(userId);
    }
}

void TTgCommands::TgOnCallbackQuery(const TTgCallbackQuery& query)
{
    // This is answered before anything else, even for data that matches no action.
    FApi.AnswerCallbackQuery(query.Id);
    const QString data = query.Data.value_or(QString());
    const qint64 userId = query.From.Id;
    if (data == QLatin1String("lastmes"))
        ForUser(FHooks.LastMes, userId);
    else if (data == QLatin1String("reguser"))
        ForUser(FHooks.RegUser, userId);
    else if (data == QLatin1String("unreguser"))
        ForUser(FHooks.UnregUser, userId);
    else if (data == QLatin1String("help") && userId != 0)
        TgSendHelp(userId);
}

void TTgCommands::TgOnChannelPost(const TTgMessage& post)
{
    if (Flag(FHooks.TgGetIdEn))
        Report(TstGetId, QString::number(post.ChatId) + QLatin1Char(':') + post.Text.value_or(QString()));
}

void TTgCommands::TgSendHelp(qint64 chatId) { FApi.SendText(chatId, HelpText(), TTgKeyboard::Keep); }

// The menu is the same help text.
void TTgCommands::TgSendMenu(qint64 chatId) { TgSendHelp(chatId); }
