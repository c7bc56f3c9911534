#pragma once
// The layout rules of the gate pages, as pure functions of the page's size and the text scale
// (QML singleton `GateRules` hands them to the views).

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

struct AccessLayout {
    Q_GADGET
    QML_VALUE_TYPE(accessLayout)
    Q_PROPERTY(bool qrOffered MEMBER qrOffered CONSTANT)
    Q_PROPERTY(bool sideBySide MEMBER sideBySide CONSTANT)
    Q_PROPERTY(int gap MEMBER gap CONSTANT)
    Q_PROPERTY(int qrSide MEMBER qrSide CONSTANT)
    Q_PROPERTY(int panelWidth MEMBER panelWidth CONSTANT)
    Q_PROPERTY(int padding MEMBER padding CONSTANT)

public:
    bool qrOffered = true;
    bool sideBySide = false;
    int gap = 24;
    int qrSide = 200;
    int panelWidth = 232;
    int padding = 20;
    bool operator==(const AccessLayout &) const = default;
};
// android: the platform is Android (the QR code then needs room to be offered).
AccessLayout accessLayout(double width, double height, double textScale, bool android, bool televisionMode);

// The update-required page: where the header and the details card stand. Every width is given
// here, so the page places its blocks without a layout engine that could settle in another order.
struct UpdateLayout {
    Q_GADGET
    QML_VALUE_TYPE(updateLayout)
    Q_PROPERTY(bool sideBySide MEMBER sideBySide CONSTANT)
    Q_PROPERTY(int verticalPadding MEMBER verticalPadding CONSTANT)
    Q_PROPERTY(int horizontalPadding MEMBER horizontalPadding CONSTANT)
    Q_PROPERTY(int contentWidth MEMBER contentWidth CONSTANT)
    Q_PROPERTY(int headerWidth MEMBER headerWidth CONSTANT)
    Q_PROPERTY(int cardWidth MEMBER cardWidth CONSTANT)
    Q_PROPERTY(int cardX MEMBER cardX CONSTANT)
    Q_PROPERTY(int stackGap MEMBER stackGap CONSTANT)

public:
    bool sideBySide = false;
    int verticalPadding = 20;
    int horizontalPadding = 20;
    int contentWidth = 0; // at most 1040, inside the horizontal padding
    int headerWidth = 0;  // 5/11 of the content beside the card, else at most 680
    int cardWidth = 0;    // 6/11 beside the header, else the whole content
    int cardX = 0;        // the card's left edge within the content
    int stackGap = 32;       // stacked: between the header and the card
    bool operator==(const UpdateLayout &) const = default;
};
UpdateLayout updateLayout(double width, double height, double textScale);

// The version comparison's arrow points down instead of right.
bool versionArrowDown(double cardWidth, double textScale);
// The update prompt sits at the bottom edge (top corners rounded, margin 12) instead of centred.
bool updatePromptCompact(double width, double textScale);
// The failure page's retry button spans the full width instead of sitting at the right.
bool failureRetryFullWidth(double width, double textScale);

} // namespace brimlo
