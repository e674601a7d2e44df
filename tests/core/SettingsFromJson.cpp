// settings_from_json IN OUT: writes the settings file OUT the way the program itself saves it, with
// the settings that the UTF-8 JSON text in IN carries over the defaults. Tests on Windows use it:
// there the program reads its settings file in the ANSI code page, so a file made by hand with raw
// UTF-8 would be misread.
#include "core/SettingsFile.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: settings_from_json IN OUT\n", stderr);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "settings_from_json: cannot read %s\n", argv[1]);
        return 1;
    }
    try {
        TConf conf;
        SettingsFile::ApplyJson(QString::fromUtf8(in.readAll()), conf);
        SettingsFile::Save(QString::fromLocal8Bit(argv[2]), conf);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "settings_from_json: %s\n", error.what());
        return 1;
    }
    return 0;
}
