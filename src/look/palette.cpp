/*
 * Builds the light and dark palettes as fixed colour sets and serves each as one shared instance.
 * It blends palettes role by role for theme transitions and maps a palette onto Qt's application
 * palette. mixPalettes blends by calling mixColors on each colour role, and wordmarkEnd calls it
 * with a fixed fraction.
 */
#include "look/palette.h"

#include "look/colour_bands.h"

namespace brimlo {

// Every role is assigned here, so a role added to Palette must also be set in darkLook and listed
// in mixPalettes.
Palette Palette::light() {
    Palette p;
    p.dark = false;
    p.brand = QColor(0x35, 0x58, 0xE8);
    p.brandStrong = QColor(0x24, 0x3F, 0xC4);
    p.positive = QColor(0x0F, 0x8A, 0x5F);
    p.warning = QColor(0x96, 0x64, 0x0A);
    p.danger = QColor(0xCE, 0x3A, 0x3C);
    p.limit = QColor(0x7C, 0x5C, 0xFC);
    p.download = QColor(0x2B, 0x5C, 0xE7);
    p.upload = QColor(0x0E, 0x93, 0x88);
    p.background = QColor(0xF4, 0xF6, 0xFB);
    p.surface = QColor(0xFF, 0xFF, 0xFF);
    p.surfaceRaised = QColor(0xEC, 0xF0, 0xF8);
    p.outline = QColor(0xD5, 0xDB, 0xE8);
    p.textPrimary = QColor(0x14, 0x18, 0x24);
    p.textSecondary = QColor(0x4B, 0x53, 0x66);
    p.textTertiary = QColor(0x7A, 0x82, 0x95);
    p.shadow = QColor(0x10, 0x18, 0x30, 0x24);
    p.scrim = QColor(0, 0, 0);
    p.onBrand = QColor(0xFF, 0xFF, 0xFF);
    p.dialogScrim = QColor(0, 0, 0, 0x52);
    p.promptScrim = QColor(0, 0, 0, 0x47);
    p.quitScrim = QColor(0, 0, 0, 0x94);
    p.noticeSurface = QColor(0x22, 0x27, 0x33);
    p.onNotice = QColor(0xEE, 0xF1, 0xF8);
    p.onCodeCard = QColor(0x4B, 0x53, 0x66);
    return p;
}

// Unlike light, the notice fill is not its own colour: it copies surfaceRaised after that role is
// set, so the assignment order matters.
Palette Palette::darkLook() {
    Palette p;
    p.dark = true;
    p.brand = QColor(0x92, 0xAE, 0xFF);
    p.brandStrong = QColor(0xB4, 0xC8, 0xFF);
    p.positive = QColor(0x4D, 0xD4, 0xA5);
    p.warning = QColor(0xF1, 0xBA, 0x63);
    p.danger = QColor(0xFF, 0x74, 0x7C);
    p.limit = QColor(0xB7, 0x9C, 0xFF);
    p.download = QColor(0x86, 0xAC, 0xFF);
    p.upload = QColor(0x4F, 0xD2, 0xC2);
    p.background = QColor(0x0E, 0x11, 0x18);
    p.surface = QColor(0x17, 0x1B, 0x25);
    p.surfaceRaised = QColor(0x1F, 0x24, 0x31);
    p.outline = QColor(0x2E, 0x35, 0x45);
    p.textPrimary = QColor(0xEE, 0xF1, 0xF8);
    p.textSecondary = QColor(0xB0, 0xB8, 0xCA);
    p.textTertiary = QColor(0x80, 0x89, 0x9E);
    p.shadow = QColor(0x00, 0x00, 0x00, 0x66);
    p.scrim = QColor(0, 0, 0);
    p.onBrand = QColor(0x0E, 0x11, 0x18);
    p.dialogScrim = QColor(0, 0, 0, 0x8F);
    p.promptScrim = QColor(0, 0, 0, 0x8F);
    p.quitScrim = QColor(0, 0, 0, 0x94);
    p.noticeSurface = p.surfaceRaised;
    p.onNotice = QColor(0xEE, 0xF1, 0xF8);
    p.onCodeCard = QColor(0x4B, 0x53, 0x66);
    return p;
}

// Interpolates each channel, alpha included, in floating point. For example, t = 0.5 between a
// channel of 0.0 and 1.0 gives 0.5; t = 0 returns from and t = 1 returns to.
QColor mixColors(const QColor &from, const QColor &to, double t) {
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                            float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

// The function-local statics are built once, on the first call, so the returned reference stays
// valid for the rest of the program and comparing against it costs no rebuild.
const Palette &Palette::forBrightness(bool dark) {
    static const Palette lightPalette = light();
    static const Palette darkPalette = darkLook();
    return dark ? darkPalette : lightPalette;
}

// Copying to first makes the dark flag and anything not in the list below come from to. Only the
// listed roles are blended, so a colour role left out of the list jumps straight to its to value.
Palette mixPalettes(const Palette &from, const Palette &to, double t) {
    Palette p = to;
    for (QColor Palette::*role : {&Palette::brand, &Palette::brandStrong, &Palette::positive, &Palette::warning,
                                  &Palette::danger, &Palette::limit, &Palette::download, &Palette::upload,
                                  &Palette::background, &Palette::surface, &Palette::surfaceRaised,
                                  &Palette::outline, &Palette::textPrimary, &Palette::textSecondary,
                                  &Palette::textTertiary, &Palette::shadow, &Palette::scrim, &Palette::onBrand,
                                  &Palette::dialogScrim, &Palette::promptScrim, &Palette::quitScrim,
                                  &Palette::noticeSurface, &Palette::onNotice, &Palette::onCodeCard})
        p.*role = mixColors(from.*role, to.*role, t);
    return p;
}

// The QPalette constructor derives every role from the one colour given. The loop then overrides
// the roles used here for focused and unfocused windows alike, so a window looks the same either
// way.
QPalette applicationPalette(const Palette &look) {
    QPalette palette(look.background);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, look.background);
        palette.setColor(group, QPalette::WindowText, look.textPrimary);
        palette.setColor(group, QPalette::Base, look.surface);
        palette.setColor(group, QPalette::AlternateBase, look.surfaceRaised);
        palette.setColor(group, QPalette::Text, look.textPrimary);
        palette.setColor(group, QPalette::Button, look.surfaceRaised);
        palette.setColor(group, QPalette::ButtonText, look.textPrimary);
        palette.setColor(group, QPalette::ToolTipBase, look.surfaceRaised);
        palette.setColor(group, QPalette::ToolTipText, look.textPrimary);
        palette.setColor(group, QPalette::PlaceholderText, look.textTertiary);
        palette.setColor(group, QPalette::Highlight, look.brand);
        palette.setColor(group, QPalette::HighlightedText, look.onBrand);
    }
    // In the disabled group only these three text roles are set. Its other roles keep what the
    // constructor derived.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, look.textTertiary);
    return palette;
}

// At t = 0.58 the result lies a little past the midpoint, nearer limit than brand.
QColor Palette::wordmarkEnd() const { return mixColors(brand, limit, 0.58); }

// The band boundaries live in latencyBand; this function only maps each band to a role colour.
QColor Palette::latencyColor(int milliseconds) const {
    switch (latencyBand(milliseconds)) {
    case LatencyBand::positive:
        return positive;
    case LatencyBand::warning:
        return warning;
    case LatencyBand::danger:
        // Breaking out to the return after the switch makes danger the answer for this band and
        // for any value the switch does not list.
        break;
    }
    return danger;
}

} // namespace brimlo
