#include "ui/FirstHinstance.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Takes the single-instance marker for the program file named on the command line, like the
// windowed program does: prints "first" and keeps it (printing "activated" whenever a later copy
// asks for the window) until killed, or prints "second" and ends with 0.
//   instance_holder PROGRAM-PATH [MODE]
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const int mode = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    TFirstHinstance instance;
    if (instance.ActivatePrevInstance(
            mode, std::filesystem::path(QFile::encodeName(QString::fromLocal8Bit(argv[1])).toStdString()))) {
        std::puts("second");
        return 0;
    }
    instance.SetMainWindow(nullptr, [] {
        std::puts("activated");
        std::fflush(stdout);
    });
    std::puts("first");
    std::fflush(stdout);
    return app.exec();
}
