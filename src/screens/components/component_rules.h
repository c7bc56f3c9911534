#pragma once
// The numeric rules of the shared building blocks, as pure functions (QML singleton
// `ComponentRules` exposes them to the views).

#include "screens/components/page_metrics.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

// An issue banner puts its actions under the text, right-aligned, when narrower than 480 or
// when the text scale is 1.4 or more; else beside the text.
bool bannerActionsBelow(double width, double textScale);
// The margin a centred dialog card keeps from each side of its layer: 16 under 400, else 24.
int dialogSideMargin(double layerWidth);
// Three choice cards share a row when the row is at least 560 wide and the text scale is under
// 1.5; else they stack.
bool choiceCardsInRow(double width, double textScale);

class ComponentRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ComponentRules(QObject *parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE static bool bannerActionsBelow(double width, double textScale) {
        return brimlo::bannerActionsBelow(width, textScale);
    }
    Q_INVOKABLE static int dialogSideMargin(double layerWidth) { return brimlo::dialogSideMargin(layerWidth); }
    Q_INVOKABLE static bool choiceCardsInRow(double width, double textScale) {
        return brimlo::choiceCardsInRow(width, textScale);
    }
    Q_INVOKABLE static int pageHorizontalPadding(double width, double height) {
        return brimlo::pageHorizontalPadding(width, height);
    }
};

} // namespace brimlo
