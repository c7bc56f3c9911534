/*
 * Computes remote-control focus moves over a flat description of the route selection: close at the
 * top, then the entry grid, the online landing column, and the cancel and apply buttons.
 * routeFocusTarget finds which region holds the key and delegates to a helper for that region. The
 * helpers fall back region by region when one is empty, and they return empty for moves off an
 * edge.
 */
#include "screens/route/route_focus.h"

#include <algorithm>

namespace brimlo {

namespace {

QString entryFocus(const RouteFocusMap &map) {
    if (map.entryKeys.isEmpty())
        return {};
    // An out-of-range selection, including -1, falls back to the first tile.
    return map.selectedEntry >= 0 && map.selectedEntry < map.entryKeys.size() ? map.entryKeys[map.selectedEntry]
                                                                             : map.entryKeys.first();
}

// Cancel takes the buttons' focus whenever apply is disabled.
QString buttonsFocus(const RouteFocusMap &map) { return map.canApply ? routeApplyKey : routeCancelKey; }

QString landingFocus(const RouteFocusMap &map) {
    // The selected host is used only if it is also online; otherwise focus goes to the first
    // online host.
    if (!map.selectedLandingKey.isEmpty() && map.onlineLandingKeys.contains(map.selectedLandingKey))
        return map.selectedLandingKey;
    return map.onlineLandingKeys.isEmpty() ? QString() : map.onlineLandingKeys.first();
}

QString fromEntry(const RouteFocusMap &map, int index, FocusDirection direction) {
    // At least one column, so the division and modulo below never see zero. Example: 5 tiles in 2
    // columns; up from index 3 goes to 1, down from 3 leaves the grid for the landing focus, and
    // right from 4 is empty because 5 is past the end.
    const int columns = std::max(map.entryColumns, 1);
    const int count = int(map.entryKeys.size());
    switch (direction) {
    case FocusDirection::up:
        // The top row leaves the grid for the close button.
        return index < columns ? routeCloseKey : map.entryKeys[index - columns];
    case FocusDirection::down: {
        if (index + columns < count)
            return map.entryKeys[index + columns];
        const QString landing = landingFocus(map);
        return landing.isEmpty() ? buttonsFocus(map) : landing;
    }
    case FocusDirection::left:
        return index % columns == 0 ? QString() : map.entryKeys[index - 1];
    case FocusDirection::right:
        return (index + 1) % columns == 0 || index + 1 >= count ? QString() : map.entryKeys[index + 1];
    }
    return {};
}

QString fromLanding(const RouteFocusMap &map, int index, FocusDirection direction) {
    switch (direction) {
    case FocusDirection::up: {
        // Up from the first landing tile goes to the entry focus, or to close when there are no
        // entries.
        if (index > 0)
            return map.onlineLandingKeys[index - 1];
        QString entry = entryFocus(map);
        return entry.isEmpty() ? routeCloseKey : entry;
    }
    case FocusDirection::down:
        return index + 1 < map.onlineLandingKeys.size() ? map.onlineLandingKeys[index + 1] : buttonsFocus(map);
    case FocusDirection::left:
    case FocusDirection::right:
        break;
    }
    return {};
}

QString fromButton(const RouteFocusMap &map, const QString &fromKey, FocusDirection direction) {
    switch (direction) {
    case FocusDirection::up:
        // Up from either button reaches the nearest region above: the last online landing, else
        // the entry focus, else close.
        if (!map.onlineLandingKeys.isEmpty())
            return map.onlineLandingKeys.last();
        if (!map.entryKeys.isEmpty())
            return entryFocus(map);
        return routeCloseKey;
    case FocusDirection::left:
        return fromKey == routeApplyKey ? routeCancelKey : QString();
    case FocusDirection::right:
        // Right reaches apply only when it can apply.
        return fromKey == routeCancelKey && map.canApply ? routeApplyKey : QString();
    case FocusDirection::down:
        break;
    }
    return {};
}

} // namespace

QString routeFocusTarget(const RouteFocusMap &map, const QString &fromKey, FocusDirection direction) {
    // Focus leaves close only by moving down.
    if (fromKey == routeCloseKey) {
        if (direction != FocusDirection::down)
            return {};
        QString entry = entryFocus(map);
        if (!entry.isEmpty())
            return entry;
        return map.onlineLandingKeys.isEmpty() ? QString() : map.onlineLandingKeys.first();
    }
    if (fromKey == routeApplyKey || fromKey == routeCancelKey)
        return fromButton(map, fromKey, direction);
    // Keys are matched as exact strings; a key found in no region does not move focus.
    if (const int entry = int(map.entryKeys.indexOf(fromKey)); entry >= 0)
        return fromEntry(map, entry, direction);
    if (const int landing = int(map.onlineLandingKeys.indexOf(fromKey)); landing >= 0)
        return fromLanding(map, landing, direction);
    return {};
}

QString routeInitialFocus(const RouteFocusMap &map) {
    QString entry = entryFocus(map);
    if (!entry.isEmpty())
        return entry;
    return map.onlineLandingKeys.isEmpty() ? buttonsFocus(map) : map.onlineLandingKeys.first();
}

} // namespace brimlo
