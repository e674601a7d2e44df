#pragma once

#include "tests/fakes/DemoInstallation.h"

#include <QString>

// The demo installation's directory grown to the size of a large site: `employees` more employees
// with two phone rows each, none of them subscribed, so that a phone lookup walks the index of a
// table of realistic size. The demo rows stay as they are. One statement per table, so growing to
// 200,000 rows takes a moment, not minutes.
//
//     TDemoInstallation demo;
//     GrowDirectory(demo, 100000); // 200,000 more phone rows
//     GrownEmployeeId(4242);       // an employee of them, for a lookup that finds two rows
inline QString GrownEmployeeId(int number)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(0x10000000 + number, 8, 16, QLatin1Char('0'))
        .arg(number, 12, 16, QLatin1Char('0'))
        .toUpper();
}

inline void GrowDirectory(const TDemoInstallation& demo, int employees)
{
    const QString numbers = QStringLiteral("with recursive N(I) as (select 1 union all select I+1 from N "
                                           "where I<%1) ")
                                .arg(employees);
    demo.Exec(numbers + QStringLiteral("insert into Employee (_id, FullName, FirstName, SecondName, "
                                       "LastName, Comment, IsRemoved) "
                                       "select printf('%08X-0000-4000-8000-%012X', 268435456+I, I), "
                                       "'Сотрудник '||I, 'Имя'||I, 'Отчество', 'Фамилия'||I, NULL, 0 "
                                       "from N"));
    // Two phones each: a mobile and an office line, ids in a range of their own.
    demo.Exec(numbers + QStringLiteral("insert into PhoneNumbers (_id, EmployeeId, CountryCode, CityCode, "
                                       "Number, Description) "
                                       "select printf('%08X-0000-4000-8000-%012X', 536870912+2*I+K, I), "
                                       "printf('%08X-0000-4000-8000-%012X', 268435456+I, I), '7', "
                                       "'70'||(K+1), printf('%07d', I), "
                                       "case K when 0 then 'мобильный' else 'рабочий' end "
                                       "from N, (select 0 K union all select 1)"));
}
