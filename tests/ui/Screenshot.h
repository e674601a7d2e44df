#pragma once

#include <QString>

class QWidget;

// Writes what `widget` shows (QWidget::grab()) as <build dir>/screenshots/<name>.png, creating the
// folder, so that a person can look at the window. Returns the file's path, or an empty text when the
// file could not be written.
QString SaveScreenshot(QWidget& widget, const QString& name);
