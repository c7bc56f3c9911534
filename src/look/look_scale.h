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
    Q_PROPERTY(int snug MEMBER snug CONSTANT)
    Q_PROPERTY(int roomy MEMBER roomy CONSTANT)
    Q_PROPERTY(int trailing MEMBER trailing CONSTANT)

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
    int snug = 10;   // an icon and its text in a note or row
    int roomy = 28;  // between the start-up wordmark and its spinner
    int trailing = 14; // the end of a settings row, beside its chevron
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

// Glyph sizes of icons in pixels.
struct IconSizes {
    Q_GADGET
    QML_VALUE_TYPE(iconSizes)
    Q_PROPERTY(int chip MEMBER chip CONSTANT)
    Q_PROPERTY(int small MEMBER small CONSTANT)
    Q_PROPERTY(int control MEMBER control CONSTANT)
    Q_PROPERTY(int medium MEMBER medium CONSTANT)
    Q_PROPERTY(int tile MEMBER tile CONSTANT)
    Q_PROPERTY(int standard MEMBER standard CONSTANT)
    Q_PROPERTY(int badge MEMBER badge CONSTANT)
    Q_PROPERTY(int failure MEMBER failure CONSTANT)
    Q_PROPERTY(int large MEMBER large CONSTANT)
    Q_PROPERTY(int progress MEMBER progress CONSTANT)
    Q_PROPERTY(int power MEMBER power CONSTANT)
    Q_PROPERTY(int wordmark MEMBER wordmark CONSTANT)
    Q_PROPERTY(int wordmarkLarge MEMBER wordmarkLarge CONSTANT)

public:
    int chip = 14; // icons inside chips and figure lines
    int small = 16; // icons beside small text, check marks
    int control = 18; // icons inside buttons and fields
    int medium = 20; // icons of notes and list rows
    int tile = 22; // icons inside badges and title bars
    int standard = 24; // the default icon, the BusyIcon glyph
    int badge = 28; // the warning glyph of the quit dialog
    int failure = 30; // the glyph inside the failure page's round badge
    int large = 32; // empty and unavailable states
    int progress = 38; // the icon inside the power button's progress ring
    int power = 40; // the power icon
    int wordmark = 22;      // the product name over the home page: a mark, not running text
    int wordmarkLarge = 32; // the product name on the start-up page
    bool operator==(const IconSizes &) const = default;
};

// Sizes of controls and marks in pixels.
struct ControlSizes {
    Q_GADGET
    QML_VALUE_TYPE(controlSizes)
    Q_PROPERTY(int button MEMBER button CONSTANT)
    Q_PROPERTY(int buttonTelevision MEMBER buttonTelevision CONSTANT)
    Q_PROPERTY(int field MEMBER field CONSTANT)
    Q_PROPERTY(int chip MEMBER chip CONSTANT)
    Q_PROPERTY(int badge MEMBER badge CONSTANT)
    Q_PROPERTY(int spinner MEMBER spinner CONSTANT)
    Q_PROPERTY(int smallSpinner MEMBER smallSpinner CONSTANT)
    Q_PROPERTY(int startupSpinner MEMBER startupSpinner CONSTANT)
    Q_PROPERTY(int checkBox MEMBER checkBox CONSTANT)
    Q_PROPERTY(int switchWidth MEMBER switchWidth CONSTANT)
    Q_PROPERTY(int switchHeight MEMBER switchHeight CONSTANT)
    Q_PROPERTY(int switchInset MEMBER switchInset CONSTANT)
    Q_PROPERTY(int dot MEMBER dot CONSTANT)
    Q_PROPERTY(int waitingRing MEMBER waitingRing CONSTANT)
    Q_PROPERTY(int waitingDot MEMBER waitingDot CONSTANT)
    Q_PROPERTY(int failureBadge MEMBER failureBadge CONSTANT)
    Q_PROPERTY(int promptQr MEMBER promptQr CONSTANT)
    Q_PROPERTY(int pageQr MEMBER pageQr CONSTANT)
    Q_PROPERTY(int qrPanel MEMBER qrPanel CONSTANT)
    Q_PROPERTY(int progressStrip MEMBER progressStrip CONSTANT)
    Q_PROPERTY(int loadBar MEMBER loadBar CONSTANT)
    Q_PROPERTY(int row MEMBER row CONSTANT)
    Q_PROPERTY(int appRow MEMBER appRow CONSTANT)
    Q_PROPERTY(int haloStep MEMBER haloStep CONSTANT)
    Q_PROPERTY(int haloRings MEMBER haloRings CONSTANT)
    Q_PROPERTY(int powerRingInset MEMBER powerRingInset CONSTANT)
    Q_PROPERTY(int powerLabelInset MEMBER powerLabelInset CONSTANT)
    Q_PROPERTY(int themeMenu MEMBER themeMenu CONSTANT)
    Q_PROPERTY(int emptyRow MEMBER emptyRow CONSTANT)
    Q_PROPERTY(int lanStatus MEMBER lanStatus CONSTANT)
    Q_PROPERTY(int smallBadge MEMBER smallBadge CONSTANT)
    Q_PROPERTY(int rateBar MEMBER rateBar CONSTANT)
    Q_PROPERTY(int rateBarHeight MEMBER rateBarHeight CONSTANT)
    Q_PROPERTY(int rateTileHeight MEMBER rateTileHeight CONSTANT)

public:
    int button = 40; // button height
    int buttonTelevision = 52; // button and field height in television mode
    int field = 44; // drop-down and search field height
    int chip = 32; // chips, the banner's round badge, a compact badge
    int badge = 40; // the rounded tile behind a leading icon
    int spinner = 24; // a spinner's default side
    int smallSpinner = 16; // the spinner inside a button or field
    int startupSpinner = 28; // the start-up page's spinner
    int checkBox = 20; // a check box
    int switchWidth = 44; // a switch's track
    int switchHeight = 24;
    int switchInset = 3; // between the track and its knob
    int dot = 8; // the active marker of an entry tile
    int waitingRing = 14; // the access page's waiting dot: its ring
    int waitingDot = 6; // and the filled dot inside
    int failureBadge = 64; // the failure page's round error badge
    int promptQr = 168; // the QR code of the update prompt (television)
    int pageQr = 176; // the QR code of the update page (television)
    int qrPanel = 200; // a QR panel's default side
    int progressStrip = 2; // the thin progress bar under a title bar
    int loadBar = 3; // a landing host's load bar
    int row = 36; // a compact row: a title bar's action, an endpoint's copy button
    int appRow = 60; // a row of the application list
    int haloStep = 12;        // each halo ring of the connected power button is this much wider
    int haloRings = 3;
    int powerRingInset = 16;  // the progress ring lies this far inside the power button's disk
    int powerLabelInset = 32; // the power button's label is this much narrower than the disk
    int themeMenu = 208;      // the appearance menu's width
    int emptyRow = 56;        // the route sheet's row for an empty list
    int lanStatus = 152;      // the LAN dialog's box while it looks up, or finds no address
    int smallBadge = 28;      // a usage tile's badge when the tiles share a row
    int rateBar = 3;          // the series-coloured bar of a rate tile
    int rateBarHeight = 14;
    int rateTileHeight = 24;  // a rate tile is at least this high
    bool operator==(const ControlSizes &) const = default;
};

// Line widths in pixels.
struct Strokes {
    Q_GADGET
    QML_VALUE_TYPE(strokes)
    Q_PROPERTY(double hairline MEMBER hairline CONSTANT)
    Q_PROPERTY(double spinner MEMBER spinner CONSTANT)
    Q_PROPERTY(double startupSpinner MEMBER startupSpinner CONSTANT)
    Q_PROPERTY(double ring MEMBER ring CONSTANT)
    Q_PROPERTY(double halo MEMBER halo CONSTANT)
    Q_PROPERTY(double focus MEMBER focus CONSTANT)

public:
    double hairline = 1.0; // outlines and dividers
    double spinner = 2.0; // a spinner's arc
    double startupSpinner = 2.4; // the start-up page's spinner
    double ring = 3.0; // the power button's progress ring
    double halo = 6.0; // the power button's halo rings
    double focus = 2.0; // the outline of a control with the keyboard focus
    bool operator==(const Strokes &) const = default;
};

// Largest widths of dialogs and page columns in pixels.
struct Measures {
    Q_GADGET
    QML_VALUE_TYPE(measures)
    Q_PROPERTY(int startupColumn MEMBER startupColumn CONSTANT)
    Q_PROPERTY(int lanDialog MEMBER lanDialog CONSTANT)
    Q_PROPERTY(int explanation MEMBER explanation CONSTANT)
    Q_PROPERTY(int quitDialog MEMBER quitDialog CONSTANT)
    Q_PROPERTY(int failureColumn MEMBER failureColumn CONSTANT)
    Q_PROPERTY(int promptCard MEMBER promptCard CONSTANT)
    Q_PROPERTY(int accessContent MEMBER accessContent CONSTANT)
    Q_PROPERTY(int windowWidth MEMBER windowWidth CONSTANT)
    Q_PROPERTY(int windowHeight MEMBER windowHeight CONSTANT)
    Q_PROPERTY(int windowMinimumWidth MEMBER windowMinimumWidth CONSTANT)
    Q_PROPERTY(int windowMinimumHeight MEMBER windowMinimumHeight CONSTANT)

public:
    int startupColumn = 320; // the start-up page's column
    int lanDialog = 520; // the LAN sharing dialog
    int explanation = 540; // the access page's explanation
    int quitDialog = 560; // the quit-failure dialog
    int failureColumn = 600; // the failure page
    int promptCard = 620; // the update prompt's card
    int accessContent = 920; // the access page's content
    // The window: its first size and the smallest it may become.
    int windowWidth = 960;
    int windowHeight = 600;
    int windowMinimumWidth = 720;
    int windowMinimumHeight = 480;
    bool operator==(const Measures &) const = default;
};

// Opacities of whole items.
struct Opacities {
    Q_GADGET
    QML_VALUE_TYPE(opacities)
    Q_PROPERTY(double disabled MEMBER disabled CONSTANT)
    Q_PROPERTY(double disabledSwitch MEMBER disabledSwitch CONSTANT)
    Q_PROPERTY(double disabledRow MEMBER disabledRow CONSTANT)
    Q_PROPERTY(double muted MEMBER muted CONSTANT)
    Q_PROPERTY(double recovery MEMBER recovery CONSTANT)
    Q_PROPERTY(double halo MEMBER halo CONSTANT)
    Q_PROPERTY(double haloFade MEMBER haloFade CONSTANT)

public:
    double disabled = 0.6; // a control that cannot be used now
    double disabledSwitch = 0.45;
    double disabledRow = 0.7; // a settings row while busy
    double muted = 0.8; // a secondary mark
    double recovery = 0.9; // a notice's recovery text under its title
    double halo = 0.10;    // the innermost halo ring of the connected power button
    double haloFade = 0.03; // and how much fainter each further ring is
    bool operator==(const Opacities &) const = default;
};

// Line heights, as multiples of the font's own.
struct Leadings {
    Q_GADGET
    QML_VALUE_TYPE(leadings)
    Q_PROPERTY(double body MEMBER body CONSTANT)
    Q_PROPERTY(double notes MEMBER notes CONSTANT)
    Q_PROPERTY(double tracking MEMBER tracking CONSTANT)

public:
    double body = 1.4; // running text of pages and dialogs
    double notes = 1.65; // release notes
    double tracking = 0.6; // the slight letter spacing of panel titles, in pixels
    bool operator==(const Leadings &) const = default;
};
// How controls answer the pointer: scales while pressed or hovered, the spinner's turn.
struct Feedback {
    Q_GADGET
    QML_VALUE_TYPE(feedback)
    Q_PROPERTY(double pressedKnob MEMBER pressedKnob CONSTANT)
    Q_PROPERTY(double pressedPower MEMBER pressedPower CONSTANT)
    Q_PROPERTY(double hoveredPower MEMBER hoveredPower CONSTANT)
    Q_PROPERTY(int spinnerTurn MEMBER spinnerTurn CONSTANT)
    Q_PROPERTY(int hoverLift MEMBER hoverLift CONSTANT)
    Q_PROPERTY(int statusSlide MEMBER statusSlide CONSTANT)
    Q_PROPERTY(int toolTipDelay MEMBER toolTipDelay CONSTANT)
    Q_PROPERTY(int dialogOpen MEMBER dialogOpen CONSTANT)
    Q_PROPERTY(double openingScale MEMBER openingScale CONSTANT)
    Q_PROPERTY(int figureTween MEMBER figureTween CONSTANT)

public:
    double pressedKnob = 0.9;    // a switch's knob
    double pressedPower = 0.975; // the power button, pressed
    double hoveredPower = 1.012; // and hovered
    int spinnerTurn = 1000;      // one turn of a spinner, in ms
    int hoverLift = 2;           // how far a tile rises under the pointer
    int statusSlide = 8;         // the connection status slides up this far as it changes
    int toolTipDelay = 500;      // ms
    int dialogOpen = 100;        // ms a dialog takes to open
    double openingScale = 0.97;  // and the scale it grows from
    int figureTween = 600;       // ms a changing figure counts from the old value to the new
    bool operator==(const Feedback &) const = default;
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
    Q_PROPERTY(double glow MEMBER glow CONSTANT)
    Q_PROPERTY(double glowSoft MEMBER glowSoft CONSTANT)

public:
    double faint = 0;    // a row under the pointer in a long list
    double hover = 0;    // a control under the pointer or pressed
    double selected = 0; // the chosen tile or banner fill
    double badge = 0;    // the rounded square behind a leading icon
    double chip = 0;     // a coloured chip behind a figure
    double track = 0;    // an empty progress track, a disabled outline
    double border = 0;   // the outline of a tinted banner
    double emphasis = 0; // a ring or glow that carries a state
    double glow = 0;     // the connection panel's large backdrop disc
    double glowSoft = 0; // and its smaller one
    bool operator==(const Tints &) const = default;
};
Tints tintsFor(bool dark);

// color with its alpha replaced by opacity.
QColor tinted(const QColor &color, double opacity);

} // namespace brimlo
