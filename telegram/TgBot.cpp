#include "telegram/TgBot.h"

#include "telegram/TgPolling.h"

const std::vector<TTgBotApi::TCommand>& TTgBot::MenuCommands()
{
    static const std::vector<TTgBotApi::TCommand> commands{
        {QStringLiteral("lastmes"), QStringLiteral("Получить последние события")},
        {QStringLiteral("reguser"), QStringLiteral("Подписаться на прием сообщений")},
        {QStringLiteral("unreguser"), QStringLiteral("Отписаться от приема сообщений")},
        {QStringLiteral("help"), QStringLiteral("Вывод меню действий")},
    };
    return commands;
}

TTgBot::TTgBot(const QString& baseUrl, const QString& token, TTgHooks hooks, TOptions options,
               const IClock& clock)
    : FHooks(std::move(hooks))
    , FApi(
          baseUrl, token,
          [this](const QString& method, const THttpResponse& response, const TTgReply& reply) {
              AfterRequest(method, response, reply);
          },
          options.Api, clock)
    , FCommands(FApi, FHooks, clock)
    , FPolling(std::make_unique<TTgPolling>(
          FApi, [this](const TTgUpdate& update) { HandleUpdate(update); }, options.PollInterval, clock))
{
}

TTgBot::~TTgBot() { Stop(); }

void TTgBot::Start() { FPolling->Start(); }

quint64 TTgBot::Polls() const { return FPolling->Polls(); }

void TTgBot::Stop()
{
    FStopped = true;
    FApi.Interrupt();
    FPolling->Stop();
}

void TTgBot::Report(TStatus status, const QString& text) const
{
    if (FHooks.Report)
        FHooks.Report(TobjTg, status, text);
}

void TTgBot::HandleUpdate(const TTgUpdate& update)
{
    switch (update.Kind) {
    case TTgUpdate::TKind::Message: FCommands.TgOnMessage(update.Message); break;
    case TTgUpdate::TKind::CallbackQuery: FCommands.TgOnCallbackQuery(update.CallbackQuery); break;
    case TTgUpdate::TKind::ChannelPost: FCommands.TgOnChannelPost(update.Message); break;
    default: break; // fetched so that the offset moves past it, and dropped
    }
}

namespace {

// A poll answer that delivers nothing usable although the service answered.
bool UnusablePoll(const TTgReply& reply)
{
    if (reply.Ok)
        return !reply.Result.isArray();
    const bool notABotApiReply = reply.ErrorCode == 0;
    return notABotApiReply || reply.HttpStatus >= 500 || reply.HttpStatus == 429;
}

} // namespace

void TTgBot::AfterRequest(const QString& method, const THttpResponse& response, const TTgReply& reply)
{
    const bool poll = method == QLatin1String("getUpdates");
    if (response.TooLarge) {
        // Said once for the polls, which would meet the same reply every second.
        if (!FStopped && !(poll && FPollTooLarge.exchange(true)))
            Report(TstProc, method + QStringLiteral(": ") + response.Failure);
        return;
    }
    if (poll)
        FPollTooLarge = false;
    if (response.Responded && poll && UnusablePoll(reply)) {
        TgOnExecute(false, reply.Description.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.HttpStatus)
                                                       : reply.Description);
        return;
    }
    TgOnExecute(response.Responded);
    if (poll && response.Responded && !FStopped && FHooks.PollAnswered)
        FHooks.PollAnswered();
}

void TTgBot::TgOnExecute(bool responded, const QString& lossReason)
{
    // A stopped bot's client may still carry a late send; its outcome no longer says anything
    // about the bot that runs now.
    if (FStopped)
        return;
    bool runSetup = false;
    {
        // Held while reporting too, so that the reports of two threads come in the order of the
        // state changes they describe.
        std::lock_guard lock(FStateLock);
        if (responded) {
            if (!FTgConstatus || FTgNeedInit) {
                FTgConstatus = true;
                Report(TstConNorm, QStringLiteral("Подключение к сети"));
                // Claimed here, so that the setup's own requests and other threads do not start
                // it a second time.
                runSetup = FTgNeedInit;
                FTgNeedInit = false;
            }
        } else if (FTgConstatus) {
            FTgConstatus = false;
            Report(TstConErr, lossReason.isEmpty() ? QStringLiteral("Нет подключения к сети")
                                                   : QStringLiteral("Нет подключения к сети: ") + lossReason);
        }
    }
    if (runSetup)
        TgSetup();
}

bool TTgBot::TgSetup()
{
    {
        std::lock_guard lock(FStateLock);
        FTgNeedInit = false;
    }
    const TTgReply me = FApi.GetMe();
    const QJsonObject user = me.Result.toObject();
    if (!me.Ok || !user.contains(QLatin1String("id"))) {
        {
            std::lock_guard lock(FStateLock);
            FTgNeedInit = true;
        }
        Report(TstConErr, QStringLiteral("Ошибка инициализации Tg бота"));
        return false;
    }
    const TTgUser bot = TTgUser::FromJson(user);
    Report(TStNone,
           QStringLiteral("Bot валидный ") + bot.Username + QStringLiteral(": ") + QString::number(bot.Id));
    FApi.SetMyCommands({});
    FApi.SetMyCommands(MenuCommands());
    return true;
}
