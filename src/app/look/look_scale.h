#pragma once
// The named sizes of the look, one table for every view: type sizes (scaled with the desktop's
// text scale), spacings, corner radii and the opacities of state tints. QML reads them through
// `Theme` (`Theme.type.body`, `Theme.space.medium`, `Theme.radius.card`,
// `Theme.tinted(Theme.brand, Theme.tints.hover)`), never as numbers of its own.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

// Type sizes in pixels at text scale 1.
struct TypeTable {
    int caption = 12;   // chips, footnotes, secondary lines of tiles
    int small = 13;     // recovery texts, labels beside values
    int body = 14;      // running text, buttons, notices
    int bodyLarge = 15; // the lead paragraph of a page or dialog
    int label = 16;     // section titles
    int title = 18;     // dialog and sheet titles
    int heading = 20;   // failure and quit titles
    int headline = 22;  // prompt titles, version figures
    int display = 26;   // gate page titles, the connection status
    int figure = 32;    // the traffic panel's large figure
    int figureCompact = 28;
};

// The type table at a text scale (clamped to 1 to 2), each size rounded to whole pixels.
struct TypeSizes {
    Q_GADGET
    QML_VALUE_TYPE(typeSizes)
    Q_PROPERTY(int caption MEMBER caption CONSTANT)
    Q_PROPERTY(int small MEMBER small CONSTANT)
    Q_PROPERTY(int body MEMBER body CONSTANT)
    Q_PROPERTY(int bodyLarge MEMBER bodyLarge CONSTANT)
    Q_PROPERTY(int label MEMBER label CONSTANT)
    Q_PROPERTY(int title MEMBER title CONSTANT)
    Q_PROPERTY(int heading MEMBER heading CONSTANT)
    Q_PROPERTY(int headline MEMBER headline CONSTANT)
    Q_PROPERTY(int display MEMBER display CONSTANT)
    Q_PROPERTY(int figure MEMBER figure CONSTANT)
    Q_PROPERTY(int figureCompact MEMBER figureCompact CONSTANT)

public:
    int caption = 0, small = 0, body = 0, bodyLarge = 0, label = 0, title = 0, heading = 0, headline = 0, display = 0;
    int figure = 0, figureCompact = 0;
    bool operator==(const TypeSizes &) const = default;
};
TypeSizes typeSizes(double textScale);

// Spacings in pixels, from the hairline gap to the widest page margin.
struct Spacings {
    Q_GADGET
    QML_VALUE_TYPE(spacings)
    Q_PROPERTY(int hairline MEMBER hairline CONSTANT)
    Q_PROPERTY(int tiny MEMBER tiny CONSTANT)
    Q_PROPERTY(int small MEMBER small CONSTANT)
    Q_PROPERTY(int compact MEMBER compact CONSTANT)
    Q_PROPERTY(int medium MEMBER medium CONSTANT)
    Q_PROPERTY(int large MEMBER large CONSTANT)
    Q_PROPERTY(int wide MEMBER wide CONSTANT)
    Q_PROPERTY(int page MEMBER page CONSTANT)
    Q_PROPERTY(int section MEMBER section CONSTANT)
    Q_PROPERTY(int generous MEMBER generous CONSTANT)

public:
    int hairline = 2;
    int tiny = 4;
    int small = 6;
    int compact = 8;
    int medium = 12;
    int large = 16;
    int wide = 20;
    int page = 24;
    int section = 32;
    int generous = 40;
    bool operator==(const Spacings &) const = default;
};

// Corner radii in pixels.
struct Radii {
    Q_GADGET
    QML_VALUE_TYPE(radii)
    Q_PROPERTY(int bar MEMBER bar CONSTANT)
    Q_PROPERTY(int small MEMBER small CONSTANT)
    Q_PROPERTY(int control MEMBER control CONSTANT)
    Q_PROPERTY(int field MEMBER field CONSTANT)
    Q_PROPERTY(int card MEMBER card CONSTANT)
    Q_PROPERTY(int tile MEMBER tile CONSTANT)
    Q_PROPERTY(int panel MEMBER panel CONSTANT)
    Q_PROPERTY(int dialog MEMBER dialog CONSTANT)

public:
    int bar = 1;      // thin bars and dividers
    int small = 4;    // progress tracks, small chips
    int control = 8;  // icon tiles inside rows
    int field = 10;   // buttons, notices, banners
    int card = 12;    // tiles and cards
    int tile = 14;    // route tiles
    int panel = 16;   // panels and sheets
    int dialog = 32;  // the large rounded corners of dialogs on a wide window
    bool operator==(const Radii &) const = default;
};

// Opacities of a colour laid over a surface to mark a state, for the light and the dark look.
struct Tints {
    Q_GADGET
    QML_VALUE_TYPE(tints)
    Q_PROPERTY(double faint MEMBER faint CONSTANT)
    Q_PROPERTY(double hover MEMBER hover CONSTANT)
    Q_PROPERTY(double selected MEMBER selected CONSTANT)
    Q_PROPERTY(double badge MEMBER badge CONSTANT)
    Q_PROPERTY(double chip MEMBER chip CONSTANT)
    Q_PROPERTY(double track MEMBER track CONSTANT)
    Q_PROPERTY(double border MEMBER border CONSTANT)
    Q_PROPERTY(double emphasis MEMBER emphasis CONSTANT)

public:
    double faint = 0;    // a row under the pointer in a long list
    double hover = 0;    // a control under the pointer or pressed
    double selected = 0; // the chosen tile or banner fill
    double badge = 0;    // the rounded square behind a leading icon
    double chip = 0;     // a coloured chip behind a figure
    double track = 0;    // an empty progress track, a disabled outline
    double border = 0;   // the outline of a tinted banner
    double emphasis = 0; // a ring or glow that carries a state
    bool operator==(const Tints &) const = default;
};
Tints tintsFor(bool dark);

// color with its alpha replaced by opacity.
QColor tinted(const QColor &color, double opacity);

} // namespace brimlo
