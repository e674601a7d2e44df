#pragma once

#include "core/BotTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The settings file: one compact JSON object with the thirteen settings in a fixed order, written
// in plain ASCII (every character from 128 up as an upper-case \uXXXX escape, the slash as "\/").
//
// Loading matches keys in any letter case, with or without an "F" in front ("tgId", "TgId" and
// "FTgId" are the same key). Unknown keys are ignored, missing keys and values of the wrong JSON
// type leave the setting as it was, text that is not JSON, an array or null is ignored as a whole,
// and any other single value (a string, a number, true, false) is an error.
namespace SettingsFile {

// The file's exact bytes for a settings record.
QByteArray ToJson(const TConf& conf);

// The threshold as the file writes it: the shortest form with at most 15 significant digits, a
// point as decimal separator, an exponent with "E" below 0.00001 and from 10^15 up. Where 15 digits
// would read back as infinity (near the largest double), as many more digits as it takes.
QByteArray FormatNumber(double value);

// Puts the settings a JSON text carries over `conf`. A number that does not convert (out of the
// double range) counts as a value of the wrong type: the other settings still load.
// Throws std::runtime_error(NotAnObjectReason()) for a single non-object value.
void ApplyJson(const QString& text, TConf& conf);

// The largest settings file the program reads; a bigger one is refused, not read into memory.
inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// Loads the file at `filePath` over `conf`. When its folder does not exist the folder is created
// (PrivateFolder::Make: mode 0700 on POSIX) and nothing is loaded; a missing file loads nothing.
// Leftovers of interrupted saves are removed.
// Throws std::runtime_error("Не удалось прочитать файл настроек <path>: <reason>") when the file
// cannot be read, is not a regular file (a FIFO, a device), is larger than kMaxFileSize, or holds
// a single non-object value.
// Returns the keys of the text settings that held bytes which are not UTF-8 (each such byte was
// read as U+FFFD), so that the caller can say so.
QStringList Load(const QString& filePath, TConf& conf);

// The report for a setting whose stored text was not UTF-8.
QString InvalidUtf8Report(const QString& key);

// Replaces the file at `filePath` atomically (mode 0600 on POSIX: it holds the bot token and the
// gateway key). The folder is not created. Throws std::runtime_error on failure; the old file is
// then kept.
void Save(const QString& filePath, const TConf& conf);

} // namespace SettingsFile
