/*
 * Turns a box's width, height and text scale into the home page's measurements, then derives the
 * smaller spacing rules from that result or from raw widths. homeLayout fills a HomeLayout in one
 * pass: the clamped text scale, shortest side, aspect, wide flag, padding, section gap and a base
 * button diameter. powerButtonDiameter narrows that base diameter to what fits in a given panel
 * height, and it reuses widePanelTopGap for its reserve. No function keeps state, so they can be
 * called in any order.
 */
#include "screens/home/home_layout.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

namespace {

constexpr double wideMinWidth = 720;
constexpr double wideWidthPerScale = 200;
constexpr double wideMinHeight = 480;
constexpr double wideMinAspect = 1.2;
constexpr double wideMaxTextScale = 1.8;

} // namespace

int nearestInteger(double value) { return int(std::round(value)); }

HomeLayout homeLayout(double width, double height, double textScale, bool televisionMode) {
    HomeLayout layout;
    layout.width = width;
    layout.height = height;
    layout.textScale = std::clamp(textScale, 1.0, 2.0);
    layout.shortest = std::min(width, height);
    // Height is floored at 1, so a zero or negative height divides by 1 instead of by zero.
    layout.aspect = width / std::max(height, 1.0);
    // Example: at text scale 1.5 the width must reach 720 + 200 × 0.5 = 820, so a 1000 × 600 box
    // (aspect 1.67) is wide. A scale of 1.8 or more is never wide.
    layout.wide = width >= wideMinWidth + wideWidthPerScale * (layout.textScale - 1) && height >= wideMinHeight &&
                  layout.aspect >= wideMinAspect && layout.textScale < wideMaxTextScale;

    // Boxes at least 600 wide and not much taller than wide may go down to 16; narrower or
    // portrait boxes keep at least 20.
    const int paddingFloor = width >= 600 && layout.aspect >= 0.85 ? 16 : 20;
    // Padding grows by 0.035 per pixel of shortest side past 320, starting from 16, and is rounded
    // to a multiple of 4. Example: shortest 600 gives (280 × 0.035 + 16) / 4 = 6.45, which rounds
    // to 6, so the padding is 24.
    layout.horizontalPadding =
        std::clamp(4 * nearestInteger(((layout.shortest - 320) * 0.035 + 16) / 4), paddingFloor, 28);
    // Example: shortest 800 gives (320 × 0.025 + 20) / 4 = 7, so 28; shortest 320 gives (−160 ×
    // 0.025 + 20) / 4 = 4, so 16.
    layout.sectionGap = std::clamp(4 * nearestInteger(((layout.shortest - 480) * 0.025 + 20) / 4), 16, 32);

    const double share = layout.wide ? 0.43 : 0.44;
    // Television mode raises both bounds. For example, a shortest side of 400 × 0.44 = 176 is cut
    // to 172 normally but kept at 176 on a television.
    layout.buttonDiameter = televisionMode ? std::clamp(layout.shortest * share, 152.0, 188.0)
                                           : std::clamp(layout.shortest * share, 128.0, 172.0);
    return layout;
}

int widePanelTopGap(const HomeLayout &layout, double panelHeight) {
    // Panels at least compactBelowHeight (680) tall use the layout's section gap; shorter ones get
    // a fixed 12.
    return panelHeight >= HomeLayout::compactBelowHeight ? layout.sectionGap : 12;
}

double powerButtonDiameter(const HomeLayout &layout, std::optional<double> panelHeight, bool wideLayout,
                           bool televisionMode) {
    // With no panel height the base diameter is returned as it is, without the 120 floor or the
    // upper cap below.
    if (!panelHeight)
        return layout.buttonDiameter;
    const double h = *panelHeight;
    const double wideReserve = wideLayout ? 44 + widePanelTopGap(layout, h) : 0;
    // The panel height less the wide reserve, 74 per unit of text scale, and the fixed 104 and 76,
    // floored at 120. Example: narrow, panel 600, scale 1 gives 600 − 74 − 104 − 76 = 346, so a
    // smaller base diameter stands.
    const double fits = std::max(120.0, h - wideReserve - layout.textScale * 74 - 104 - 76);
    const double upper = wideLayout && televisionMode ? 188 : 176;
    // The result always lies in 120 to 176, or 120 to 188 for the wide television panel, even when
    // the base diameter lies outside that range.
    return std::clamp(std::min(layout.buttonDiameter, fits), 120.0, upper);
}

int panelBottomGap(bool wideLayout, double panelHeight) {
    if (!wideLayout)
        return 8;
    return panelHeight >= HomeLayout::compactBelowHeight ? 20 : 12;
}

int informationColumnGap(bool wideLayout, bool compact, double width) {
    return wideLayout && (compact || width < 520) ? 20 : 24;
}

double routeTileWidth(bool wideLayout, double columnWidth) {
    return wideLayout ? std::clamp(columnWidth, 292.0, 360.0) : std::min(320.0, columnWidth);
}

int narrowTopPadding(double width) { return width < 520 ? 12 : 20; }

// The width less the 1-wide divider, floored at 0, is split 10/21 and 11/21; for example, width
// 1051 gives 500 and 550.
double widePanelWidth(double width) { return std::max(0.0, width - 1) / 21 * 10; }
double wideInformationWidth(double width) { return std::max(0.0, width - 1) / 21 * 11; }

int informationColumnTop(bool wideLayout, bool compact, const HomeLayout &layout) {
    if (!wideLayout)
        return 28;
    return compact ? 12 : layout.sectionGap;
}

int informationColumnBottom(bool wideLayout, bool compact) { return wideLayout && !compact ? 16 : 8; }

double powerButtonBox(double diameter) { return diameter + 76; }

// The small disc has side 0.7 of the width and is placed so half of it hangs below the bottom edge
// and 45% of it past the right edge. The large disc has side 0.9 and is shifted up by 45% and left
// by 35% of its side.
QRectF backdropDisc(bool small, double width, double height) {
    if (small) {
        const double side = width * 0.7;
        return {width - side * 0.55, height - side * 0.5, side, side};
    }
    const double side = width * 0.9;
    return {-side * 0.35, -side * 0.45, side, side};
}

} // namespace brimlo

#include "moc_home_layout.cpp"
