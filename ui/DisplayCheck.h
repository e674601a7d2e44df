#pragma once

// Whether the windowed program has a screen to show its window on, asked before Qt is started.
// One implementation per system (DisplayCheck_posix.cpp, DisplayCheck_win.cpp).
namespace DisplayCheck {

// False where X11 or Wayland is the only way to a screen and the environment names neither (nor a
// Qt platform): Qt would abort. Windows always has its desktop.
bool DisplayNamed();

} // namespace DisplayCheck
