/*
 * Exposes the home page's layout rules to QML as a singleton of static invokables. Most of them
 * forward straight to the free functions in the layout headers. The ones that take a box rebuild
 * the HomeLayout from width, height and text scale on every call instead of keeping one, so QML
 * passes the same box values each time. A value QML cannot pass as an optional, such as an
 * unbounded panel height, is given as a negative number.
 */
#pragma once
// The home page's numeric rules for the views (QML singleton `HomeRules`).

#include "screens/home/home_layout.h"
#include "screens/home/mode_controls_layout.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class HomeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit HomeRules(QObject *parent = nullptr) : QObject(parent) {}

    // The HomeLayout of a box.
    Q_INVOKABLE static brimlo::HomeLayout layout(double width, double height, double textScale, bool televisionMode) {
        return homeLayout(width, height, textScale, televisionMode);
    }
    // panelHeight < 0: unbounded.
    Q_INVOKABLE static double buttonDiameter(double width, double height, double textScale, bool televisionMode,
                                             double panelHeight, bool wideLayout);
    Q_INVOKABLE static int widePanelTopGap(double width, double height, double textScale, double panelHeight) {
        // Television mode is passed as false because this gap reads only sectionGap, and
        // sectionGap does not depend on it.
        return brimlo::widePanelTopGap(homeLayout(width, height, textScale, false), panelHeight);
    }
    Q_INVOKABLE static int panelBottomGap(bool wideLayout, double panelHeight) {
        return brimlo::panelBottomGap(wideLayout, panelHeight);
    }
    Q_INVOKABLE static int informationColumnGap(bool wideLayout, bool compact, double width) {
        return brimlo::informationColumnGap(wideLayout, compact, width);
    }
    Q_INVOKABLE static int narrowTopPadding(double width) { return brimlo::narrowTopPadding(width); }
    Q_INVOKABLE static double widePanelWidth(double width) { return brimlo::widePanelWidth(width); }
    Q_INVOKABLE static double wideInformationWidth(double width) { return brimlo::wideInformationWidth(width); }
    // Takes the HomeLayout value that layout returns; only its sectionGap is read, and only for a
    // wide column that is not compact.
    Q_INVOKABLE static int informationColumnTop(bool wideLayout, bool compact, const brimlo::HomeLayout &layout) {
        return brimlo::informationColumnTop(wideLayout, compact, layout);
    }
    Q_INVOKABLE static int informationColumnBottom(bool wideLayout, bool compact) {
        return brimlo::informationColumnBottom(wideLayout, compact);
    }
    Q_INVOKABLE static double powerButtonBox(double diameter) { return brimlo::powerButtonBox(diameter); }
    Q_INVOKABLE static QRectF backdropDisc(bool small, double width, double height) {
        return brimlo::backdropDisc(small, width, height);
    }
    Q_INVOKABLE static double routeTileWidth(bool wideLayout, double columnWidth) {
        return brimlo::routeTileWidth(wideLayout, columnWidth);
    }
    // True only for widths of 280 or more with a text scale under 1.5.
    Q_INVOKABLE static bool modeControlsSideBySide(double width, double textScale) {
        return brimlo::modeControlsSideBySide(width, textScale);
    }
    // The icon of a theme mode: auto brightness, sun or moon.
    Q_INVOKABLE static QString themeModeIcon(const QString &mode);
};

} // namespace brimlo
