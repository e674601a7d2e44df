#pragma once

#include "core/Clock.h"
#include "delivery/HttpClient.h"
#include "telegram/TgTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Client of the Telegram Bot API for one bot token. Requests go to <base>/bot<token>/<method>
// with a JSON body (sendPhoto: multipart), on the calling thread, and come back as what Telegram
// answered; nothing is thrown. Any number of threads may send through one client at once.
//
// After every request, on the thread that made it, the after-request callback learns the method,
// the HTTP outcome (did a response arrive at all) and the reply read from it; the bot's
// connectivity tracking hangs on it.
class TTgBotApi {
public:
    using TAfterRequest =
        std::function<void(const QString& method, const THttpResponse& response, const TTgReply& reply)>;
    using TCommand = std::pair<QString, QString>; // command, description

    struct TOptions {
        THttpTimeouts Timeouts;
        // A send refused with "429 Too Many Requests" is tried once more after retry_after
        // seconds, but never after waiting longer than this.
        std::chrono::milliseconds MaxRetryWait{std::chrono::seconds(60)};
    };

    // The wait for retry_after is read from `clock`, which must outlive the client.
    TTgBotApi(const QString& baseUrl, const QString& token, TAfterRequest afterRequest, TOptions options,
              const IClock& clock = RealClock());

    TTgBotApi(const TTgBotApi&) = delete;
    TTgBotApi& operator=(const TTgBotApi&) = delete;

    // A poll ends at once when the bot stops (Interrupt); the last one that only confirms the
    // handled updates (`interruptible` false) still goes out, bounded by the time-outs.
    TTgReply GetUpdates(qint64 offset, int limit, int timeout, const QStringList& allowedUpdates,
                        bool interruptible = true);
    TTgReply GetMe();
    TTgReply SetMyCommands(const std::vector<TCommand>& commands);
    TTgReply AnswerCallbackQuery(const QString& callbackQueryId);

    // One sendMessage, with one more try after a 429.
    TTgReply SendMessage(qint64 chatId, const QString& text, TTgKeyboard keyboard);
    // One sendMessage of a plain text and nothing more: the caller decides about retries. It
    // ends at once when `abort` fires, and only then: Interrupt leaves it to its answer, because
    // a request already on its way may have reached Telegram, and a caller that took the abort
    // for "not sent" would send the message a second time.
    TTgReply SendMessageOnce(qint64 chatId, const QString& text, const THttpAbort* abort);
    // The two halves of SendMessageOnce, for a caller that carries the request itself: the
    // request, which sends nothing, and the reading of its answer, which tells the after-request
    // callback (not for an aborted request: that says nothing about the network). Neither waits
    // nor retries.
    THttpRequest MessageRequest(qint64 chatId, const QString& text) const;
    TTgReply MessageAnswer(const THttpResponse& response);
    // The limits of this client's requests, for a caller that carries them itself.
    const THttpTimeouts& Timeouts() const { return FOptions.Timeouts; }
    // A text too long for one message goes out in several (see SplitTgText), the keyboard with the
    // last; sending stops at the first piece Telegram refuses and that answer is returned,
    // otherwise the answer to the last piece.
    TTgReply SendText(qint64 chatId, const QString& text, TTgKeyboard keyboard);
    // One sendPhoto with the photo as a file part named by PhotoFileName, with one more try
    // after a 429.
    TTgReply SendPhoto(qint64 chatId, const QString& caption, const QByteArray& photo);

    // Ends every wait for retry_after and the getUpdates under way at once, and lets none start
    // again: the bot is stopping. Other requests still go out, each once.
    void Interrupt();

    // The upload's file name: the caption after its last "/" or "\", "photo" when that is empty.
    static QString PhotoFileName(const QString& caption);

private:
    TTgReply Call(const QString& method, const QJsonObject& params, THttpAborts aborts = {});
    THttpRequest Request(const QString& method, const QJsonObject& params) const;
    // The reply, told to the after-request callback unless the request was aborted.
    TTgReply Answer(const QString& method, const THttpResponse& response);
    TTgReply Finish(const QString& method, const THttpResponse& response);
    TTgReply WithOneRetry(const std::function<TTgReply()>& send);
    // False when interrupted.
    bool WaitBeforeRetry(std::chrono::milliseconds wait);
    QString MethodUrl(const QString& method) const;

    const QString FBaseUrl;
    const QString FToken;
    const TAfterRequest FAfterRequest;
    const TOptions FOptions;
    const IClock& FClock;
    const THttpClient FHttp;

    THttpAbort FPollAbort; // getUpdates only

    std::mutex FWaitLock;
    std::condition_variable FWaitEnded;
    bool FInterrupted = false;
};
