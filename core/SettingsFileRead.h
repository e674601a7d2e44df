#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How each system reads the settings file for SettingsFile::Load (core/SettingsFile): one
// implementation per system (SettingsFileRead_posix.cpp: the file's bytes through a non-blocking
// descriptor, the text in UTF-8; SettingsFileRead_win.cpp: QFile, the text in the ANSI code page).
namespace SettingsFile {

// The bytes of the file at `path`: only a regular file of at most kMaxFileSize bytes is read.
// Throws std::runtime_error through FailToRead.
QByteArray ReadFileBytes(const QString& path);

// The file's text as the program on that system writes and has always read it.
struct TFileText {
    QString Text;
    // The keys of the text settings that held bytes the decoding could not read (each read as
    // U+FFFD), in file order.
    QStringList KeysWithInvalidUtf8;
};
TFileText DecodeFileText(const QByteArray& bytes);

// Shared by both systems (SettingsFile.cpp):

// Throws std::runtime_error("Не удалось прочитать файл настроек <path>: <reason>").
[[noreturn]] void FailToRead(const QString& path, const QString& reason);

// The reasons given for a file larger than kMaxFileSize, for one that is not a regular file, and
// for one that holds a single value instead of an object.
QString TooLargeReason();
QString NotRegularFileReason();
QString NotAnObjectReason();

// The keys of the text settings whose values differ between two readings of the same JSON text,
// in file order.
QStringList TextSettingsThatDiffer(const QString& oneReading, const QString& otherReading);

} // namespace SettingsFile
