/*
 * Holds the numbers behind the route selection's layout as pure functions of window size, text
 * scale and page kind. The dialog box clamps its insets and sizes. The grids choose columns by
 * width thresholds and fall back to fewer columns once the text scale reaches 1.6.
 */
#include "screens/route/route_sheet_layout.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

namespace {

// Text at 1.6 times its size no longer fits the wider grids.
constexpr double wideGridMaxTextScale = 1.6;

// Tiles grow by 36 per unit of text scale between 1 and 2. Example: base 72 at scale 1.5 gives 90;
// any scale above 2 gives 108.
double scaledHeight(double base, double textScale) { return base + 36 * (std::clamp(textScale, 1.0, 2.0) - 1); }

} // namespace

RouteDialogBox routeDialogBox(double width, double height) {
    RouteDialogBox box;
    // Example: a 1000 × 800 window gives insets of 32 and 32 (40 and 48 clamped), room 936, widths
    // from 560 to 720 and a maximum height of 680.
    box.horizontalInset = std::clamp(0.04 * width, 16.0, 32.0);
    box.verticalInset = std::clamp(0.06 * height, 16.0, 32.0);
    const double room = width - 2 * box.horizontalInset;
    box.minWidth = std::clamp(room, 0.0, 560.0);
    box.maxWidth = std::clamp(room, 0.0, 720.0);
    box.maxHeight = std::clamp(height - 2 * box.verticalInset, 0.0, 680.0);
    return box;
}

double routeDialogHeight(const RouteDialogBox &box, double contentHeight) {
    return std::clamp(contentHeight, 0.0, box.maxHeight);
}

int routeGridGap(bool fullPage) { return fullPage ? 8 : 12; }

int entryGridColumns(double width, double textScale, bool fullPage) {
    if (fullPage)
        return width >= 300 && textScale < wideGridMaxTextScale ? 2 : 1;
    if (width >= 620 && textScale < wideGridMaxTextScale)
        return 3;
    return width >= 420 ? 2 : 1;
}

int landingGridColumns(double width, double textScale, bool fullPage, bool televisionMode) {
    if (fullPage)
        return 1;
    return width >= 560 && textScale < wideGridMaxTextScale && !televisionMode ? 2 : 1;
}

double routeTileWidth(double width, int columns, int gap) {
    const int count = std::max(columns, 1);
    // The outer max keeps narrow widths from giving a negative tile, and the inner max guards
    // columns of zero or less.
    return std::max(0.0, std::floor((width - (count - 1) * gap) / count));
}

double entryTileHeight(double textScale) { return scaledHeight(72, textScale); }

double landingTileHeight(double textScale) { return scaledHeight(78, textScale); }

bool routeBottomBarCompact(double width, double textScale) { return width < 480 || textScale >= 1.5; }

} // namespace brimlo

#include "moc_route_sheet_layout.cpp"
