#pragma once
// The two looks of the client: named colour roles, several of which carry meaning
// (connection state, latency, traffic direction, speed limit).

#include <QColor>
#include <QPalette>

namespace brimlo {

struct Palette {
    bool dark = false;
    QColor brand, brandStrong, positive, warning, danger, limit, download, upload;
    QColor background, surface, surfaceRaised, outline, textPrimary, textSecondary, textTertiary, shadow;
    // The dimming colour, and the text drawn on a brand fill.
    QColor scrim, onBrand;
    // The scrim as laid under each kind of overlay: the route and LAN dialogs, the optional-update
    // prompt (28 % light, 56 % dark) and the quit-failure dialog (58 %). Each lets the page show
    // through.
    QColor dialogScrim, promptScrim, quitScrim;
    // The snack bar's fill and text, and the text on the always-white QR code card.
    QColor noticeSurface, onNotice, onCodeCard;

    static Palette light();
    static Palette darkLook();
    static const Palette &forBrightness(bool dark);

    // The end of the wordmark gradient: 58 % of the way from brand to limit.
    QColor wordmarkEnd() const;
    // Colour of a round-trip time: positive up to 119 ms, warning to 259 ms, danger from 260 ms.
    QColor latencyColor(int milliseconds) const;

    bool operator==(const Palette &) const = default;
};

// The application palette of a look, for what Qt draws itself: client-side window frames, the
// tray menu, tool tips.
QPalette applicationPalette(const Palette &look);

// Linear blend of two colours in RGB, t in [0, 1].
QColor mixColors(const QColor &from, const QColor &to, double t);
// Every role blended; the brightness flag is the one of `to`.
Palette mixPalettes(const Palette &from, const Palette &to, double t);

} // namespace brimlo
