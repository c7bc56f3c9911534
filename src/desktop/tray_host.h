#pragma once
// The notification-area icon as the tray controller sees it: every operation is asynchronous
// and may fail; presses and menu clicks come back through a listener.

#include "desktop/tray_snapshot.h"

#include <QCoroTask>

namespace brimlo {

class TrayHostListener {
public:
    virtual ~TrayHostListener() = default;
    virtual void trayLeftPressed() = 0;
    virtual void trayRightPressed() = 0;
    virtual void trayMenuItemClicked(int id) = 0;
    // A notification area came up after start-up (a panel that starts after the client).
    virtual void trayBecameAvailable() = 0;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // False when the desktop has no notification area to put an icon in.
    virtual bool isAvailable() const = 0;
    // iconFile is an application asset path (trayIconFile).
    virtual QCoro::Task<void> setIcon(QString iconFile) = 0;
    virtual QCoro::Task<void> setToolTip(QString text) = 0;
    virtual QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) = 0;
    // Shows the menu set last, without bringing the application to the front.
    virtual QCoro::Task<void> popUpContextMenu() = 0;
    // Removes the icon; a later setIcon shows it again.
    virtual QCoro::Task<void> destroy() = 0;
    // Null stops the notifications.
    virtual void setListener(TrayHostListener *listener) = 0;
};

} // namespace brimlo
