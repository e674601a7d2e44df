#pragma once

#include "core/BotTypes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <mutex>

// The switches of the driver that are not stored in the settings file.
enum class TSwitch {
    LogUdp,        // report every datagram received
    LogTg,         // report every Telegram message sent or received
    LogBd,         // report every event the poller reads
    LogSmsRu,      // report every SMS sent
    TgGetIdEn,     // the capture of extra recipients is open
    AutoLoadOnWin, // the autorun entry exists (kept in step with it by the driver)
    Count
};

// The persisted settings and the switches beside them, behind one lock.
//
// Threads: any thread reads and writes; every read is a copy, so a write from the window never
// tears a read on another thread. Work that reads several settings at once takes a Snapshot.
class TSettings {
public:
    // One consistent copy of every persisted setting.
    TConf Snapshot() const;

    template <typename T>
    T Get(T TConf::*member) const;
    template <typename T>
    void Set(T TConf::*member, const T& value);

    bool Switch(TSwitch which) const;
    void SetSwitch(TSwitch which, bool value);

    // Puts what the settings file at `filePath` holds over the settings, directly: nothing is
    // started or stopped. Returns the keys whose text was not valid UTF-8 (as SettingsFile::Load).
    // Throws std::runtime_error as SettingsFile::Load; the settings then stay as they were.
    QStringList Load(const QString& filePath);
    // Writes the settings file; throws std::runtime_error as SettingsFile::Save. A file that
    // failed to load once is never written: the settings in memory are not what it holds.
    void Save(const QString& filePath) const;

private:
    mutable std::mutex FLock;
    TConf FConf;
    std::array<bool, std::size_t(TSwitch::Count)> FSwitches{}; // every switch starts off
    bool FUnloadable = false;                                  // a load failed: this run never saves
};
