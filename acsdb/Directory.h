#pragma once

#include "core/BotTypes.h"
#include "core/IPhoneBook.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class TConnectionManager;
class TDbConnection;
struct TDbCallOptions;

// The directory of the access-control database: employees, their phone numbers and photos,
// devices and event subtypes, and the one column the program writes, PhoneNumbers.Description.
//
// Any thread may call any operation; each runs on the calling thread's kept connection (see
// TConnectionManager). A failure is reported once (TobjBase, TstProc, "<kind> <message>"), except
// that the database being out of reach is the outage's to report; the caller sees an empty list,
// false, −1 or no bytes. Lists hold name=value lines; GUIDs in them read "{UPPER-CASE}".
class TDirectory final : public IPhoneBook {
public:
    TDirectory(const TConnectionManager& manager, TLogState report);

    // Lines EmpId=PhoneId of phones of employees not removed. Phone (country, city and number
    // together) wins over the other four; all five empty queries nothing.
    QStringList FindPhones(const QString& Phone, const QString& CountryCode, const QString& CityCode,
                           const QString& Number, const QString& Description) const override;
    // Lines Description=Phone of the employee's phones, unless the employee is removed.
    QStringList GetEmpPhones(const QString& EmployeeId) const override;
    std::optional<QStringList> TryEmpPhones(const QString& EmployeeId,
                                            std::chrono::milliseconds patience) const override;
    void CountUnserved() const override;
    // Reports the events counted by CountUnserved, if any, and starts counting afresh.
    void ReportUnserved() const;
    // True when at least one row changed; an empty description is never written.
    bool SetPhoneDescription(const QString& PhoneId, const QString& Description) const override;
    // The photo's bytes, empty when there is none.
    QByteArray GetEmpPhoto(const QString& EmployeeId, int PhotoNumber) const override;
    // Number of rows found (the first fills `UserData`), −1 when nothing was queried or the query
    // failed.
    int GetEmployee(const QString& EmployeeId, TUserData& UserData) const override;
    // Lines id=name of access-point devices with a name, then of face-recognition devices.
    QStringList KVGetDrivers() const;
    // Lines Id=Name of the published event subtypes.
    QStringList KVGetLogMsgSubtypes() const;

private:
    // Runs `work` on the kept connection; a failure is reported and gives `failed`. nullopt when
    // the database could not be asked (outage, no answer within the patience).
    template <typename R>
    std::optional<R> Ask(R failed, std::function<R(TDbConnection&)> work,
                         const TDbCallOptions& options) const;
    template <typename R>
    R Read(R failed, std::function<R(TDbConnection&)> work) const;

    const TConnectionManager& FManager;
    const TLogState FReport;
    mutable std::atomic<int> FUnserved{0};
};
