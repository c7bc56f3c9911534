#pragma once
// The gate pages' layout rules for the views (QML singleton `GateRules`).

#include "screens/gates/gate_layout.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class GateRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit GateRules(QObject *parent = nullptr) : QObject(parent) {}

    // The access page's layout on this platform.
    Q_INVOKABLE static brimlo::AccessLayout access(double width, double height, double textScale, bool televisionMode);
    Q_INVOKABLE static brimlo::UpdateLayout update(double width, double height, double textScale) {
        return updateLayout(width, height, textScale);
    }
    Q_INVOKABLE static bool versionArrowDown(double cardWidth, double textScale);
    Q_INVOKABLE static bool promptCompact(double width, double textScale);
    Q_INVOKABLE static bool failureRetryFullWidth(double width, double textScale);
};

} // namespace brimlo
