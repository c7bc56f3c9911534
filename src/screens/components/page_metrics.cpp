/*
 * Derives a page's horizontal padding from the length of its shorter side.
 */
#include "screens/components/page_metrics.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

int pageHorizontalPadding(double width, double height) {
    const double shortest = std::min(width, height);
    // Clamping the height to at least 1 keeps a zero height from dividing by zero.
    const double aspect = width / std::max(height, 1.0);
    // Example at 1280×720: the shorter side is 720, so (400·0.035 + 16)/4 = 7.5, which rounds to
    // 8. That gives a raw value of 32, and the clamp makes it 28.
    const double raw = 4 * std::round(((shortest - 320) * 0.035 + 16) / 4);
    const double lower = width >= 600 && aspect >= 0.85 ? 16 : 20;
    return int(std::clamp(raw, lower, 28.0));
}

} // namespace brimlo
