/*
 * Guards one TConf and the switch array with FLock; every accessor copies under the lock and
 * returns the copy. Load parses into a copy outside the lock and puts it in place only on success.
 * A failed load marks the settings unloadable, and Save then writes nothing, so a file that could
 * not be read is never overwritten.
 */
#include "core/Settings.h"

#include "core/SettingsFile.h"

TConf TSettings::Snapshot() const
{
    std::lock_guard lock(FLock);
    return FConf;
}

template <typename T>
T TSettings::Get(T TConf::*member) const
{
    std::lock_guard lock(FLock);
    return FConf.*member;
}

template <typename T>
void TSettings::Set(T TConf::*member, const T& value)
{
    std::lock_guard lock(FLock);
    FConf.*member = value;
}

// The setting types of TConf.
template QString TSettings::Get(QString TConf::*) const;
// Get and Set exist only for these three member types; using a TConf member of any other type
// fails to link.
template bool TSettings::Get(bool TConf::*) const;
template double TSettings::Get(double TConf::*) const;
template void TSettings::Set(QString TConf::*, const QString&);
template void TSettings::Set(bool TConf::*, const bool&);
template void TSettings::Set(double TConf::*, const double&);

bool TSettings::Switch(TSwitch which) const
{
    std::lock_guard lock(FLock);
    return FSwitches[std::size_t(which)];
}

void TSettings::SetSwitch(TSwitch which, bool value)
{
    std::lock_guard lock(FLock);
    FSwitches[std::size_t(which)] = value;
}

QStringList TSettings::Load(const QString& filePath)
{
    // Starting from the current settings, keys missing from the file keep their present values.
    TConf conf = Snapshot();
    QStringList invalidUtf8Keys;
    try {
        invalidUtf8Keys = SettingsFile::Load(filePath, conf);
    } catch (...) {
        std::lock_guard lock(FLock);
        FUnloadable = true;
        throw;
    }
    std::lock_guard lock(FLock);
    FConf = conf;
    return invalidUtf8Keys;
}

void TSettings::Save(const QString& filePath) const
{
    TConf conf;
    {
        std::lock_guard lock(FLock);
        if (FUnloadable)
            return;
        conf = FConf;
    }
    SettingsFile::Save(filePath, conf);
}
