/*
 * Computes the scaled type sizes and the state-tint opacities that the look exposes to QML, plus a
 * helper that applies an opacity to a colour.
 */
#include "look/look_scale.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

TypeSizes typeSizes(double textScale) {
    // A non-finite scale counts as 1, and the scale is then held between 1 and 2. At 1.25, body 14
    // becomes lround(17.5) = 18 and caption 12 becomes 15; at 0.8, the sizes stay at their base
    // values.
    const double scale = std::clamp(std::isfinite(textScale) ? textScale : 1.0, 1.0, 2.0);
    const TypeTable base;
    const auto at = [scale](int size) { return int(std::lround(size * scale)); };
    TypeSizes sizes;
    sizes.caption = at(base.caption);
    sizes.small = at(base.small);
    sizes.body = at(base.body);
    sizes.bodyLarge = at(base.bodyLarge);
    sizes.label = at(base.label);
    sizes.title = at(base.title);
    sizes.heading = at(base.heading);
    sizes.headline = at(base.headline);
    sizes.display = at(base.display);
    sizes.figure = at(base.figure);
    sizes.figureCompact = at(base.figureCompact);
    return sizes;
}

Tints tintsFor(bool dark) {
    // The dark look needs stronger fills to read against its dark surfaces.
    Tints tints;
    // Faint, track and border are the same in both looks; the other tints change with dark.
    tints.faint = 0.06;
    tints.hover = dark ? 0.14 : 0.10;
    tints.selected = dark ? 0.16 : 0.08;
    tints.badge = dark ? 0.18 : 0.12;
    tints.chip = dark ? 0.20 : 0.12;
    tints.track = 0.24;
    tints.border = 0.28;
    tints.emphasis = dark ? 0.28 : 0.20;
    tints.glow = dark ? 0.07 : 0.05;
    tints.glowSoft = dark ? 0.06 : 0.04;
    return tints;
}

QColor tinted(const QColor &color, double opacity) {
    QColor result = color;
    // The opacity is clamped to 0–1 before it becomes the alpha, so 1.5 gives a fully opaque
    // colour; the RGB channels are untouched.
    result.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

} // namespace brimlo

#include "moc_look_scale.cpp"
