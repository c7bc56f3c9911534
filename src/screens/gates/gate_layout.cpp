/*
 * Computes the gate pages' layout from window size, text scale and platform, using plain
 * comparisons against fixed thresholds. accessLayout first decides whether the QR code is offered
 * and then whether it sits beside the text, and sizes the code and panel from those choices.
 * updateLayout decides side-by-side placement, then splits the capped content width between header
 * and card.
 */
#include "screens/gates/gate_layout.h"

#include "screens/components/page_metrics.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

AccessLayout accessLayout(double width, double height, double textScale, bool android, bool televisionMode) {
    AccessLayout layout;
    // A zero height counts as square, which avoids dividing by zero.
    const double ratio = height == 0 ? 1.0 : width / height;
    // Outside Android the QR code is always offered. On Android it is offered only in television
    // mode or in a landscape window at least 500 wide: 800 x 600 (ratio 1.33) qualifies, 480 x 300
    // does not.
    layout.qrOffered = !android || televisionMode || (width >= 500 && ratio >= 1.15);
    layout.sideBySide = layout.qrOffered && width >= 600 && height >= 420 &&
                        width / std::max(height, 1.0) >= 1.2 && textScale < 1.35;
    layout.gap = layout.sideBySide && width >= 720 ? 40 : 24;
    layout.padding = televisionMode ? 40 : pageHorizontalPadding(width, height);
    // Example: side by side in television mode at height 420 gives 420 - 80 - 180 = 160, so qrSide
    // is 160 and the panel is clamp(192, 220, 260) = 220. When stacked, the code is 200.
    const double side = layout.sideBySide ? height - 2.0 * layout.padding - 180 : 200;
    layout.qrSide = int(std::clamp(side, 136.0, 200.0));
    // Without a QR code the panel is 480 wide; with one it is the code plus 32, kept within 220 to
    // 260.
    layout.panelWidth = layout.qrOffered ? std::clamp(layout.qrSide + 32, 220, 260) : 480;
    return layout;
}

UpdateLayout updateLayout(double width, double height, double textScale) {
    UpdateLayout layout;
    layout.sideBySide = width >= 840 && height >= 520 && width / std::max(height, 1.0) >= 1.2 && textScale < 1.75;
    layout.verticalPadding = height >= 620 ? 32 : 20;
    layout.horizontalPadding = pageHorizontalPadding(width, height);
    // Example: width 1200 with a horizontal padding of 40 leaves 1120, which is capped at 1040; a
    // negative remainder becomes 0.
    layout.contentWidth = int(std::clamp(std::floor(width) - 2 * layout.horizontalPadding, 0.0, 1040.0));
    if (layout.sideBySide) {
        // Header and card share what the 56 gap leaves, 5 : 6, in whole pixels.
        constexpr int columnGap = 56;
        const int shared = layout.contentWidth - columnGap;
        // Example: content 1040 leaves 984; the header gets lround(447.27) = 447, the card gets
        // 537, and the card starts at 503.
        layout.headerWidth = int(std::lround(shared * 5.0 / 11.0));
        layout.cardWidth = shared - layout.headerWidth;
        layout.cardX = layout.headerWidth + columnGap;
    } else {
        layout.headerWidth = std::min(680, layout.contentWidth);
        layout.cardWidth = layout.contentWidth;
    }
    return layout;
}

bool versionArrowDown(double cardWidth, double textScale) { return cardWidth < 300 || textScale >= 1.6; }

bool updatePromptCompact(double width, double textScale) { return width < 600 || textScale >= 1.5; }

bool failureRetryFullWidth(double width, double textScale) { return width < 390 || textScale >= 1.25; }

} // namespace brimlo

#include "moc_gate_layout.cpp"
