#pragma once

#include "core/BotTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The employees' phone rows of the access-control database, as event delivery and the bot's
// subscription dialogue use them. Lists hold name=value lines; GUIDs in them read "{UPPER-CASE}".
//
// Threads: every operation may be called from any thread, also concurrently. A failure is
// reported by the implementation and gives an empty list, false, −1 or no bytes; nothing throws.
class IPhoneBook {
public:
    // Lines EmpId=PhoneId of phones of employees not removed. Phone (country, city and number
    // together) wins over the other four; all five empty finds nothing.
    virtual QStringList FindPhones(const QString& Phone, const QString& CountryCode, const QString& CityCode,
                                   const QString& Number, const QString& Description) const = 0;
    // Lines Description=Phone of the employee's phones, unless the employee is removed; an empty
    // id gives an empty list without a query.
    virtual QStringList GetEmpPhones(const QString& EmployeeId) const = 0;
    // The same for event delivery, waiting at most `patience`: nothing when the database is out
    // of reach or has not answered by then.
    virtual std::optional<QStringList> TryEmpPhones(const QString& EmployeeId,
                                                    std::chrono::milliseconds patience) const
    {
        (void)patience;
        return GetEmpPhones(EmployeeId);
    }
    // Event delivery gave up on an event's subscribers and the employee's phones (its phone rows
    // could not be read while it was young enough, or at the stop): counted, and said with their
    // number when the database answers again.
    virtual void CountUnserved() const {}
    // True when at least one row changed; an empty description is never written.
    virtual bool SetPhoneDescription(const QString& PhoneId, const QString& Description) const = 0;
    // The photo's bytes, empty when there is none.
    virtual QByteArray GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const = 0;
    // Number of rows found (the first fills `UserData`), −1 when nothing was queried or the
    // query failed before it ran.
    virtual int GetEmployee(const QString& EmployeeId, TUserData& UserData) const = 0;

protected:
    ~IPhoneBook() = default;
};
