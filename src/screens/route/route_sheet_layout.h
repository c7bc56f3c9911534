#pragma once
// The route selection's measurements: the dialog's box in a wide window, the grids' columns
// and tiles, and when the bottom bar folds into its compact form.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

struct RouteDialogBox {
    Q_GADGET
    QML_VALUE_TYPE(routeDialogBox)
    Q_PROPERTY(double horizontalInset MEMBER horizontalInset CONSTANT)
    Q_PROPERTY(double verticalInset MEMBER verticalInset CONSTANT)
    Q_PROPERTY(double minWidth MEMBER minWidth CONSTANT)
    Q_PROPERTY(double maxWidth MEMBER maxWidth CONSTANT)
    Q_PROPERTY(double maxHeight MEMBER maxHeight CONSTANT)

public:
    double horizontalInset = 0;
    double verticalInset = 0;
    double minWidth = 0;
    double maxWidth = 0;
    double maxHeight = 0;

    bool operator==(const RouteDialogBox &) const = default;
};

// The dialog in a window of width × height.
RouteDialogBox routeDialogBox(double width, double height);
// The dialog's height: as high as its content, at most the box's maximum, never negative.
double routeDialogHeight(const RouteDialogBox &box, double contentHeight);

// Horizontal gap between tiles: 8 on the full page, 12 in the dialog.
int routeGridGap(bool fullPage);
constexpr int routeGridRowGap = 8;

int entryGridColumns(double width, double textScale, bool fullPage);
int landingGridColumns(double width, double textScale, bool fullPage, bool televisionMode);

// floor((width − (columns − 1)·gap) / columns), never negative.
double routeTileWidth(double width, int columns, int gap);
double entryTileHeight(double textScale);
double landingTileHeight(double textScale);

// The bottom bar puts the hint on its own line and halves the buttons.
bool routeBottomBarCompact(double width, double textScale);

} // namespace brimlo
