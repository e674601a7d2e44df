#pragma once

#include "core/BotTypes.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// Сидоров Пётр Алексеевич, who has two phone rows in the demo data, passing the gate.
inline const QString kEmployee = QStringLiteral("E0000003-0000-4000-8000-000000000003");
inline const QString kGate = QStringLiteral("D0000001-0000-4000-8000-000000000001");

inline TMes Event(const QString& driverId = kGate)
{
    TMes mes;
    mes.DriverId = driverId;
    mes.EmployeeId = kEmployee;
    mes.Message = QStringLiteral("Вход");
    mes.DriverName = QStringLiteral("Турникет проходной");
    mes.SetEmployeeFullName(QStringLiteral("Сидоров Пётр Алексеевич"));
    mes.DateTime = QDateTime(QDate(2024, 11, 14), QTime(13, 30));
    mes.IsKeyEvent = true;
    return mes;
}
