#include "ui/TrayIcon.h"

#include <QSystemTrayIcon>

#include <utility>

TTrayIcon::TTrayIcon(const QIcon& icon, std::function<void()> onClick, QObject* parent)
    : QObject(parent)
    , FIcon(new QSystemTrayIcon(icon, this))
    , FOnClick(std::move(onClick))
{
    FIcon->setToolTip(QStringLiteral("KestravaPelorin"));
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Click();
    });
    FIcon->show();
}

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TTrayIcon::Click() const
{
    if (FOnClick)
        FOnClick();
}
