#pragma once

#include "core/IPhoneBook.h"

// A directory without employees, for parts that need a phone book no event or command of the
// test reaches.
class TNoPhones final : public IPhoneBook {
public:
    QStringList FindPhones(const QString&, const QString&, const QString&, const QString&,
                           const QString&) const override
    {
        return {};
    }
    QStringList GetEmpPhones(const QString&) const override { return {}; }
    bool SetPhoneDescription(const QString&, const QString&) const override { return false; }
    QByteArray GetEmpPhoto(const QString&, int) const override { return {}; }
    int GetEmployee(const QString&, TUserData&) const override { return -1; }
};
