#pragma once
// The gate pages' layout rules for the views (QML singleton `GateRules`).

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class GateRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit GateRules(QObject *parent = nullptr) : QObject(parent) {}

    // {qrOffered, sideBySide, gap, qrSide, panelWidth, padding} on this platform.
    Q_INVOKABLE static QVariantMap access(double width, double height, double textScale, bool televisionMode);
    // {sideBySide, verticalPadding, horizontalPadding}
    Q_INVOKABLE static QVariantMap update(double width, double height, double textScale);
    Q_INVOKABLE static bool versionArrowDown(double cardWidth, double textScale);
    Q_INVOKABLE static bool promptCompact(double width, double textScale);
    Q_INVOKABLE static bool failureRetryFullWidth(double width, double textScale);
};

} // namespace brimlo
