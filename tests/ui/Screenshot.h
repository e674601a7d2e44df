#pragma once

#include <QString>

class QIcon;
class QWidget;

// Writes what `widget` shows (QWidget::grab()) as <build dir>/screenshots/<name>.png, creating the
// folder, so that a person can look at the window. Returns the file's path, or an empty text when the
// file could not be written.
QString SaveScreenshot(QWidget& widget, const QString& name);
// The same for an icon, drawn at `size` pixels (the notification area's icon, which grab() cannot reach).
QString SaveIconScreenshot(const QIcon& icon, int size, const QString& name);
