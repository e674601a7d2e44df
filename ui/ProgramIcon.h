#pragma once

#include <QIcon>

// The program's icon for the window, the taskbar and the notification area: the SVG where Qt has
// its SVG engine, otherwise the PNG rendered from it (the Windows build ships no SVG engine).
QIcon ProgramIcon();
