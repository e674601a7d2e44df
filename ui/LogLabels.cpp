/*
 * Maps a report's source (Tobj) and kind (TStatus) to the texts the log grid shows in its source
 * and status columns. TObjNone and TStNone give an empty string, and so does any value the
 * switches do not list, through the return after each switch.
 */
#include "ui/LogLabels.h"

// The gateway's name comes from this one function, so the source column below and the window's
// captions always show the same text.
QString SmsGatewayName() { return QStringLiteral("SMS.RU"); }

QString TobjText(Tobj obj)
{
    switch (obj) {
    case TObjNone: return QString();
    case TobjBase: return QStringLiteral("Сервер данных");
    case TobjLog: return QStringLiteral("События из БД");
    case TobjTg: return QStringLiteral("Tg Bot");
    case TobjSmsru: return SmsGatewayName();
    case TobjServMes: return QStringLiteral("Сервер");
    }
    return QString();
}

QString TStatusText(TStatus status)
{
    switch (status) {
    case TStNone: return QString();
    case TstConErr: return QStringLiteral("Ошибка связи");
    case TstConNorm: return QStringLiteral("Связь восстановлена");
    case TstRecMes: return QStringLiteral("Вх. сообщение");
    case TstSendMes: return QStringLiteral("Исх. сообщение");
    case TstProc: return QStringLiteral("Обработка данных");
    case TstChanRec: return QStringLiteral("Сообщение канала");
    case TstGetId: return QStringLiteral("Добавление в получатели");
    case TStStatus: return QStringLiteral("Статус");
    }
    return QString();
}
