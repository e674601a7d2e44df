#pragma once

#include <QString>
#include <QWidget>

// Every named control carries its name both as objectName (for code and tests) and as
// accessibleDescription (for assistive tools and UI automation).
inline void SetControlName(QWidget& widget, const QString& name)
{
    widget.setObjectName(name);
    widget.setAccessibleDescription(name);
}
