#include "telegram/TgChannel.h"

#include "core/IStatusSink.h"
#include "core/Settings.h"
#include "telegram/TgBot.h"
#include "telegram/TgCommands.h"

#include <utility>

namespace {

const QString kNotRunning = QStringLiteral("Tg Bot не запущен");

} // namespace

TTgChannel::TTgChannel(TOptions options, const TSettings& settings, const IStatusSink& status,
                       const IPhoneBook& phoneBook, const TConnectionManager& database, const IClock& clock)
    : FOptions(std::move(options))
    , FClock(clock)
    , FSettings(settings)
    , FStatus(status)
    , FSubscriptions(*this, phoneBook, status)
    , FLastMes(*this, phoneBook, status, settings, database)
{
    TTgOutbox::THooks hooks;
    hooks.Request = [this](qint64 chatId, const QString& text) {
        // The bot is kept to the end of the send (its answer holds it), and a stop of it
        // meanwhile does not end the request: the answer decides, so that a message that may have
        // reached Telegram is neither kept for the next bot nor sent twice.
        TTgOutbox::TSendRequest request;
        if (const std::shared_ptr<TTgBot> bot = CurrentBot()) {
            request.Http = bot->Api().MessageRequest(chatId, text);
            request.Timeouts = bot->Api().Timeouts();
            request.Answer = [bot](const THttpResponse& response) {
                return bot->Api().MessageAnswer(response);
            };
            return request;
        }
        request.Instead = TTgReply::NotSent(kNotRunning);
        // Without a token no bot will come to send it: a refusal. With one, the bot is being
        // (re)started and the message waits for it.
        if (FSettings.Get(&TConf::TgId).isEmpty()) {
            request.Instead.Responded = true;
            request.Instead.HttpStatus = 401;
        }
        return request;
    };
    hooks.Report = FStatus.AsLogState();
    hooks.LogTg = [this] { return FSettings.Switch(TSwitch::LogTg); };
    hooks.FiguresChanged = [this] { PublishFigures(); };
    FOutbox = std::make_unique<TTgOutbox>(std::move(hooks), FOptions.Delivery, FClock);
}

TTgChannel::~TTgChannel()
{
    FOutbox->Stop(FClock.Now());
    StopRunning();
}

std::shared_ptr<TTgBot> TTgChannel::CurrentBot() const
{
    std::lock_guard lock(FBotLock);
    return FBot;
}

bool TTgChannel::TgRunning() const { return CurrentBot() != nullptr; }

quint64 TTgChannel::Polls() const
{
    const std::shared_ptr<TTgBot> bot = CurrentBot();
    return bot ? bot->Polls() : 0;
}

void TTgChannel::StopRunning()
{
    if (const std::shared_ptr<TTgBot> running = CurrentBot()) {
        // Stopped while still current, so that the replies of a handler under way go out.
        running->Stop();
        std::lock_guard lock(FBotLock);
        FBot.reset();
    }
}

void TTgChannel::TgInit(const QString& token)
{
    std::lock_guard starting(FInitLock);
    StopRunning();
    if (token.isEmpty()) {
        FStatus.DoLogState(TobjTg, TStNone, QStringLiteral("Tg Bot остановлен"));
        return;
    }

    TTgHooks hooks;
    hooks.Report = FStatus.AsLogState();
    hooks.LogTg = [this] { return FSettings.Switch(TSwitch::LogTg); };
    hooks.TgGetIdEn = [this] { return FSettings.Switch(TSwitch::TgGetIdEn); };
    hooks.RegUser = [this](qint64 userId) { TgRegUser(userId); };
    hooks.UnregUser = [this](qint64 userId) { TgUnregUser(userId); };
    hooks.LastMes = [this](qint64 userId) { TgLastMes(userId); };
    hooks.OnContact = [this](const TTgMessage& message) { TgOnContact(message); };
    // A send given up without an answer leaves the delivery failing with nothing more to try;
    // the polls tell when Telegram answers again.
    hooks.PollAnswered = [this] { FOutbox->ServiceAnswered(); };
    TTgBot::TOptions options;
    options.PollInterval = FOptions.PollInterval;
    auto bot = std::make_shared<TTgBot>(FOptions.BaseUrl, token, std::move(hooks), options, FClock);
    {
        std::lock_guard lock(FBotLock);
        FBot = bot;
    }
    // Reported before the worker starts, so that it always precedes the worker's own reports.
    FStatus.DoLogState(TobjTg, TStNone, QStringLiteral("Tg Bot запущен"));
    bot->Start();
    // Messages that waited for a bot go now rather than at the end of their retry pause.
    FOutbox->BotStarted();
}

TTgReply TTgChannel::SendText(qint64 ChatId, const QString& Text, TTgKeyboard Keyboard)
{
    const std::shared_ptr<TTgBot> bot = CurrentBot();
    if (!bot)
        return TTgReply::NotSent(kNotRunning);
    return bot->Api().SendText(ChatId, Text, Keyboard);
}

TTgReply TTgChannel::SendPhoto(qint64 ChatId, const QString& Caption, const QByteArray& Photo)
{
    const std::shared_ptr<TTgBot> bot = CurrentBot();
    if (!bot)
        return TTgReply::NotSent(kNotRunning);
    return bot->Api().SendPhoto(ChatId, Caption, Photo);
}

bool TTgChannel::TgSendMes(qint64 ChatId, const QString& Phone, const QString& Text, IClock::TTimePoint Since,
                           IJournal::TId Event)
{
    return FOutbox->Post(ChatId, Phone, Text, Since, Event);
}

bool TTgChannel::Replay(const IJournal::TMessage& message) { return FOutbox->Replay(message); }

std::size_t TTgChannel::StopDelivery(IClock::TTimePoint drainUntil) { return FOutbox->Stop(drainUntil); }

std::size_t TTgChannel::Pending() const { return FOutbox->Pending(); }

std::size_t TTgChannel::CutAtStop() const { return FOutbox->CutAtStop(); }

TChannelFigures TTgChannel::Figures() const
{
    return TChannelFigures{FOutbox->Figures(), QString(), QDateTime()};
}

void TTgChannel::PublishFigures() const { FStatus.DoChannelFigures(TobjTg, Figures()); }

void TTgChannel::TgSendHelp(qint64 ChatId) { SendText(ChatId, TTgCommands::HelpText(), TTgKeyboard::Keep); }

void TTgChannel::TgRegUser(qint64 UserId) { FSubscriptions.TgRegUser(UserId); }

void TTgChannel::TgUnregUser(qint64 UserId) { FSubscriptions.TgUnregUser(UserId); }

void TTgChannel::TgLastMes(qint64 UserId) { FLastMes.TgLastMes(UserId); }

void TTgChannel::TgOnContact(const TTgMessage& Message) { FSubscriptions.TgOnContact(Message); }
