/*
 * Draws and times the code for capturing a recipient, and extracts the captured line from a bot
 * report.
 */
#include "ui/RecipientCapture.h"

#include <QRandomGenerator>

#include <algorithm>

std::optional<QString> CapturedRecipient(Tobj obj, TStatus status, const QString& code, const QString& text)
{
    if (obj != TobjTg || status != TstGetId || code.isEmpty())
        return std::nullopt;
    const qsizetype at = text.indexOf(code);
    if (at < 0)
        return std::nullopt;
    // At the very start there is no character before the code, and the text stays whole.
    return at == 0 ? text : text.left(at - 1);
}

QString WithLineAppended(const QString& text, const QString& line)
{
    if (text.isEmpty())
        return line;
    if (text.endsWith(QLatin1Char('\n')))
        return text + line;
    return text + QLatin1Char('\n') + line;
}

TRecipientCapture::TRecipientCapture(QObject* parent, std::chrono::milliseconds openFor, const IClock& clock)
    : QObject(parent)
    , FOpenFor(openFor)
    , FClock(clock)
{
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TRecipientCapture::CloseIfDue);
}

QString TRecipientCapture::NewCode()
{
    FTimer.stop();
    FDeadline.reset();
    // bounded(9999) gives 0 to 9998, so the code ranges from 100 to 10098.
    FCode = QString::number(QRandomGenerator::global()->bounded(9999) + 100);
    return FCode;
}

void TRecipientCapture::Open()
{
    FDeadline = FClock.Now() + FOpenFor;
    SleepUntilDeadline();
}

void TRecipientCapture::SleepUntilDeadline()
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*FDeadline - FClock.Now());
    // Sleeps the remaining time but at most 100 ms: with 350 ms left, it wakes after 100 ms and
    // checks again.
    FTimer.start(std::clamp(left, std::chrono::milliseconds(0), RecheckEvery));
}

void TRecipientCapture::CloseIfDue()
{
    // A timeout can still arrive after NewCode has reset the deadline; it then does nothing.
    if (!FDeadline)
        return;
    if (FClock.Now() < *FDeadline) {
        SleepUntilDeadline();
        return;
    }
    FTimer.stop();
    FDeadline.reset();
    FCode.clear();
    Q_EMIT Closed();
}
