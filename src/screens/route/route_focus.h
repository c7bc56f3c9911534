#pragma once
// Remote-control focus in the route selection (television layouts): where an arrow key moves
// the focus from the item with a given element key. Moves inside the entry grid follow its rows
// and columns; the landing list is one column of the online tiles.

#include <QString>
#include <QStringList>

namespace brimlo {

enum class FocusDirection { up, down, left, right };

struct RouteFocusMap {
    QStringList entryKeys;      // "entry-node-{name}" in grid order
    int selectedEntry = -1;     // index in entryKeys, or -1
    int entryColumns = 1;
    QStringList onlineLandingKeys; // "landing-node-{slug}" of the online hosts, in order
    QString selectedLandingKey;    // when the selected host is online, else empty
    bool canApply = false;
};

inline const QString routeCloseKey = QStringLiteral("route-close");
inline const QString routeCancelKey = QStringLiteral("route-cancel");
inline const QString routeApplyKey = QStringLiteral("route-apply");

// The key of the item that takes focus, or empty when the key does not move it.
QString routeFocusTarget(const RouteFocusMap &map, const QString &fromKey, FocusDirection direction);

// The item that takes focus first: the selected entry tile (else the first), else the first
// online landing tile, else apply when it can apply, else cancel.
QString routeInitialFocus(const RouteFocusMap &map);

} // namespace brimlo
