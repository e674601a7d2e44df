#pragma once

#include "core/BotTypes.h"
#include "core/Clock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

// The line a bot report adds to the extra Telegram recipients while a capture is open: for a report
// of the bot (TobjTg, TstGetId) whose text holds the code, the text up to the character just before
// the code's first occurrence. The bot reports "chat id:first word", so a recipient who sent exactly
// the code gives the chat id alone; a code that occurs inside the chat id gives a shortened line,
// which dispatch skips and the operator can delete. No capture open (empty code): nothing.
std::optional<QString> CapturedRecipient(Tobj obj, TStatus status, const QString& code, const QString& text);

// `text` with `line` as a new last line.
QString WithLineAppended(const QString& text, const QString& line);

// The capture of a new extra Telegram recipient: a code for the recipient to send to the bot, open
// for a while after the operator has read it. Its deadline is read from the clock; a timer looks at
// it, at least every RecheckEvery. UI thread only.
class TRecipientCapture : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds OpenFor{10000};
    // How long the timer sleeps at most before it looks at the clock again: a clock that a test
    // moves does not wake the timer.
    static constexpr std::chrono::milliseconds RecheckEvery{100};

    // `clock` must outlive the object.
    explicit TRecipientCapture(QObject* parent = nullptr, std::chrono::milliseconds openFor = OpenFor,
                               const IClock& clock = RealClock());

    // Draws a new code (100 to 10098). The timer waits while the operator reads the code, so that
    // a code shown longer than the open time is not dropped before it could be used.
    QString NewCode();
    // Opens the capture for the code drawn last: the time starts now.
    void Open();
    bool IsOpen() const { return FDeadline.has_value(); }
    QString Code() const { return FCode; }
    // Closes the capture when the clock has reached its deadline (the timer calls it).
    void CloseIfDue();

Q_SIGNALS:
    // The time is up; the code is cleared.
    void Closed();

private:
    void SleepUntilDeadline();

    const std::chrono::milliseconds FOpenFor;
    const IClock& FClock;
    QTimer FTimer;
    QString FCode;
    std::optional<IClock::TTimePoint> FDeadline; // set while the capture is open
};
