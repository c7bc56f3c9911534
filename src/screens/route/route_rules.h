/*
 * Exposes the route selection's layout functions to QML as static invokables on one singleton.
 * Each forwards to route_sheet_layout, so the views and the C++ side share the same numbers.
 */
#pragma once
// The route selection's numeric rules for the views (QML singleton `RouteRules`).

#include "screens/route/route_sheet_layout.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class RouteRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit RouteRules(QObject *parent = nullptr) : QObject(parent) {}

    // {horizontalInset, verticalInset, minWidth, maxWidth, maxHeight} of the dialog.
    Q_INVOKABLE static brimlo::RouteDialogBox dialogBox(double width, double height) { return routeDialogBox(width, height); }
    // The box is recomputed from the window size on each call, and then the content height is
    // clamped to the box's maximum.
    Q_INVOKABLE static double dialogHeight(double width, double height, double contentHeight) {
        return routeDialogHeight(routeDialogBox(width, height), contentHeight);
    }
    Q_INVOKABLE static int gridGap(bool fullPage) { return routeGridGap(fullPage); }
    Q_INVOKABLE static int rowGap() { return routeGridRowGap; }
    // Example: a dialog 700 wide at text scale 1.0 gets 3 entry columns; at scale 1.6 it drops to
    // 2.
    Q_INVOKABLE static int entryColumns(double width, double textScale, bool fullPage) {
        return entryGridColumns(width, textScale, fullPage);
    }
    // Television mode always gets one landing column, matching the one-column up and down moves of
    // the remote focus.
    Q_INVOKABLE static int landingColumns(double width, double textScale, bool fullPage, bool televisionMode) {
        return landingGridColumns(width, textScale, fullPage, televisionMode);
    }
    // Example: width 400, 2 columns and gap 12 give floor(388 / 2) = 194.
    Q_INVOKABLE static double tileWidth(double width, int columns, int gap) { return routeTileWidth(width, columns, gap); }
    Q_INVOKABLE static double entryTileHeight(double textScale) { return brimlo::entryTileHeight(textScale); }
    Q_INVOKABLE static double landingTileHeight(double textScale) { return brimlo::landingTileHeight(textScale); }
    Q_INVOKABLE static bool bottomBarCompact(double width, double textScale) {
        return routeBottomBarCompact(width, textScale);
    }
    // The divider between the sections is inset 16 on the full page, 20 in the dialog.
    Q_INVOKABLE static int dividerInset(bool fullPage) { return fullPage ? 16 : 20; }
};

} // namespace brimlo
