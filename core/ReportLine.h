#pragma once

#include "core/BotTypes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A status report as one line of text, as the headless program prints it:
// "yyyy-MM-dd HH:mm:ss.zzz<TAB>Tobj<TAB>TStatus<TAB>text\n", local time, the text with backslash,
// tab, CR and LF written as \\, \t, \r, \n and every other C0 control character as \xHH, so that
// escape sequences from a datagram never reach a terminal raw.
//
// Cheap enough for every datagram: the local date and time are formatted once per second and
// thread.
QByteArray ReportLine(qint64 msecsSinceEpoch, Tobj obj, TStatus status, const QString& text);

QString EscapeReportText(const QString& text);
