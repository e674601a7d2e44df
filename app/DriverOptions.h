#pragma once

#include "core/Clock.h"
#include "delivery/RateWindow.h"

#include <QString>

#include <chrono>
#include <cstddef>

// How a driver is placed in its surroundings. The program uses the defaults; tests choose a free
// port so that several drivers can live side by side.
struct TDriverOptions {
    // The time every timer, pacer, back-off and age reads; tests pass a manual one. Not owned: it
    // outlives the driver.
    const IClock* Clock = &RealClock();
    quint16 UdpPort = 5014; // 0: any free port
    // Event log poller: wait before its first query, pause after every poll, and how long
    // LogThreadStop waits for it before leaving it to finish on its own.
    std::chrono::milliseconds LogStartDelay{8000};
    std::chrono::milliseconds LogPollPause{3000};
    std::chrono::milliseconds LogStopWait{1000};
    // Pause between two getUpdates of the bot.
    std::chrono::milliseconds TgPollInterval{1000};
    // How long events and messages already received may still take to be delivered when the
    // driver stops; then what is under way is interrupted and the rest counted. Together with
    // the teardown the stop stays within 16 s.
    std::chrono::milliseconds DispatchDrainLimit{10000};
    // A message that could not reach its service (or was turned away for the time being) is
    // tried again until it is this old; then it is given up and reported.
    std::chrono::milliseconds DeliveryMaxAge{std::chrono::minutes(10)};
    // The pause before the first retry of a recipient; it doubles with each failure in a row,
    // up to the second value.
    std::chrono::milliseconds DeliveryFirstBackoff{1000};
    std::chrono::milliseconds DeliveryMaxBackoff{60000};
    // Messages each outbox (Telegram, SMS) holds at most; beyond it the oldest are dropped.
    std::size_t OutboxCapacity = 100000;
    // Telegram's limits: per bot, per private chat (a short burst allowed), per group chat.
    TRateLimit TgRateBot{30, std::chrono::milliseconds(1000)};
    TRateLimit TgRatePrivateChat{3, std::chrono::milliseconds(3000)};
    TRateLimit TgRateGroupChat{20, std::chrono::milliseconds(60000)};
    // Added to each of those windows. The pacer already counts every send from its answer, the
    // latest moment Telegram can have counted it, so none is needed; a service that counts in
    // some other way could want one.
    std::chrono::milliseconds TgRateMargin{0};
    // Telegram sends in flight at once (different chats).
    std::size_t TgMaxInFlight = 8;
    // Messages waiting for one chat go as one message (joined by a blank line, at most 4,096
    // characters), so that a busy chat is not held to one event a second; off: one message each.
    bool TgJoinMessages = true;
    // Database: a login and a statement may each take this long; after a connection failure the
    // database is left alone for DbFirstPause, doubling up to DbLongestPause.
    std::chrono::milliseconds DbLoginTimeout{10000};
    std::chrono::milliseconds DbCommandTimeout{10000};
    std::chrono::milliseconds DbFirstPause{2000};
    std::chrono::milliseconds DbLongestPause{60000};
    // Where the services are: the Bot API's and the SMS gateway's base addresses (empty: the
    // public services) and the ODBC driver that reaches SQL Server (empty: the platform's).
    QString TelegramApiUrl;
    QString SmsApiUrl;
    QString OdbcDriver;
    // The journal that keeps what was received and not yet settled over a crash or a stop, and
    // its file (empty: Paths::JournalFilePath()). Off by default so that tests which build many
    // drivers do not share one; the program switches it on.
    bool Journal = false;
    QString JournalPath;
};

// The program's options: the defaults with the services named by the environment
// (PELORIN_TELEGRAM_API_URL, PELORIN_SMS_API_URL, PELORIN_ODBC_DRIVER), the journal on, and joined
// Telegram messages turned off by PELORIN_TG_JOIN_MESSAGES=0 (or "off", "no", "false"). Read once,
// at the start.
TDriverOptions DriverOptionsFromEnvironment();
