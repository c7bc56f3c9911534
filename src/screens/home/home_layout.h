#pragma once
// The home page's measurements, computed from the box the page gets and the text scale.
// Every number the page lays out with comes from here; the views only bind to the results.

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

struct HomeLayout {
    Q_GADGET
    QML_VALUE_TYPE(homeLayout)
    Q_PROPERTY(double width MEMBER width CONSTANT)
    Q_PROPERTY(double height MEMBER height CONSTANT)
    Q_PROPERTY(double shortest MEMBER shortest CONSTANT)
    Q_PROPERTY(double aspect MEMBER aspect CONSTANT)
    Q_PROPERTY(bool wide MEMBER wide CONSTANT)
    Q_PROPERTY(int horizontalPadding MEMBER horizontalPadding CONSTANT)
    Q_PROPERTY(int sectionGap MEMBER sectionGap CONSTANT)
    Q_PROPERTY(double buttonDiameter MEMBER buttonDiameter CONSTANT)
    Q_PROPERTY(double textScale MEMBER textScale CONSTANT)
    Q_PROPERTY(bool compact READ compact CONSTANT)

public:
    double width = 0;
    double height = 0;
    double shortest = 0;
    double aspect = 0;
    bool wide = false;
    int horizontalPadding = 0;
    int sectionGap = 0;
    double buttonDiameter = 0;
    double textScale = 1;

    // The wide layout's information column tightens below this height.
    static constexpr double compactBelowHeight = 680;
    bool compact() const { return height < compactBelowHeight; }

    bool operator==(const HomeLayout &) const = default;
};

// The layout of a box width × height (an unbounded side already replaced by the window's) at
// the given text scale, which is clamped to [1, 2].
HomeLayout homeLayout(double width, double height, double textScale, bool televisionMode);

// Rounds to the nearest integer, halves away from zero.
int nearestInteger(double value);

// The power button's diameter in a connection panel of height panelHeight (none: unbounded).
double powerButtonDiameter(const HomeLayout &layout, std::optional<double> panelHeight, bool wideLayout,
                           bool televisionMode);

// The wide connection panel's top padding (and the term the button diameter reserves for it).
int widePanelTopGap(const HomeLayout &layout, double panelHeight);

// The space under the route tile in the connection panel.
int panelBottomGap(bool wideLayout, double panelHeight);

// The gap between the sections of the information column.
int informationColumnGap(bool wideLayout, bool compact, double width);

// The route tile's width in a column of the given width: at most 320 narrow, 292 to 360 wide.
double routeTileWidth(bool wideLayout, double columnWidth);

// The narrow column's top padding.
int narrowTopPadding(double width);

// The wide layout's two columns share the width less the 1-wide divider 10 : 11.
double widePanelWidth(double width);
double wideInformationWidth(double width);

// The information column's padding above and below its sections: wide, sectionGap (12 above
// and 8 below when compact, 16 below otherwise); narrow, 28 above and 8 below.
int informationColumnTop(bool wideLayout, bool compact, const HomeLayout &layout);
int informationColumnBottom(bool wideLayout, bool compact);

// The connection panel's backdrop discs in a panel of width × height: the large one (0.9 of the
// width) reaches out over the top-left corner, the small one (0.7) over the bottom-right.
QRectF backdropDisc(bool small, double width, double height);

// The square box the power button sits in: its diameter and 76.
double powerButtonBox(double diameter);

} // namespace brimlo
