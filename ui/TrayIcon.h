#pragma once

#include <QObject>

#include <functional>

class QIcon;
class QSystemTrayIcon;

// The program's icon in the notification area: no menu; one left click calls onClick.
class TTrayIcon : public QObject {
public:
    TTrayIcon(const QIcon& icon, std::function<void()> onClick, QObject* parent = nullptr);

    // Whether a notification area exists to hide the window in.
    static bool Available();
    // What a left click does (for tests that have no notification area to click in).
    void Click() const;

private:
    QSystemTrayIcon* FIcon;
    const std::function<void()> FOnClick;
};
