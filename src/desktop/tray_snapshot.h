#pragma once
// What the tray shows for a slice of the state, and the texts, icon and menu derived from it.
// Pure functions, so every rule of the tray's look is tested without a tray.

#include "runtime/schemas/enums.h"

#include <QList>
#include <QString>

namespace brimlo {

struct TraySnapshot {
    bool canToggle = false;
    QString nodeLabel = QStringLiteral("-"); // "-" when no host is selected or while disconnected
    ConnectionPhase phase = ConnectionPhase::disconnected;
    ClientUpdateLevel updateLevel = ClientUpdateLevel::checking;
    QString latestVersion;
    bool operator==(const TraySnapshot &) const = default;
};

// One entry of the context menu as handed to the tray. Ids are given by the tray controller
// when it builds a menu; 0 means "not yet given".
struct TrayMenuItem {
    int id = 0;
    QString key;
    bool separator = false;
    QString label;
    bool disabled = false;
    bool operator==(const TrayMenuItem &) const = default;
};

// The phase's status line, naming the node unless it is "-" or empty.
QString trayStatusLine(const TraySnapshot &snapshot);
QString trayTooltip(const TraySnapshot &snapshot);
// The update entry's label, or "" when there is no update to offer.
QString trayUpdateLabel(const TraySnapshot &snapshot);

// "disconnected", "connected" or "connecting" (connecting and disconnecting share one icon).
QString trayIconState(ConnectionPhase phase);
// The asset of an icon state for this platform: "assets/tray/<platform>/tray_<state>.<ext>".
QString trayIconFile(const QString &iconState);

// The full menu for a snapshot, top to bottom, without ids.
QList<TrayMenuItem> trayMenu(const TraySnapshot &snapshot);
// The menu installed before the first snapshot: show, separator, quit.
QList<TrayMenuItem> minimalTrayMenu();

// The tooltip set before the first snapshot.
inline QString initialTrayTooltip() { return QStringLiteral("Brimlo"); }

} // namespace brimlo
