#pragma once
// The traffic panels' formats and layout thresholds for the views (QML singleton
// `TrafficRules`).

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

// The three usage tiles share one row from 320 wide while the text scale is under 1.5.
bool metricTilesInRow(double width, double textScale);
// The kernel panel's title and rate tiles share one row from 400 wide under text scale 1.25.
bool kernelHeaderInRow(double width, double textScale);
// The one-minute chart: 148 high in the compact panel, 176 otherwise.
int chartHeight(bool compact);
// The thin dividers between usage tiles in one row: 58 high compact, 68 otherwise.
int metricDividerHeight(bool compact);
// A rate tile of the kernel panel is this wide.
inline constexpr int rateTileWidth = 168;

class TrafficRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TrafficRules(QObject *parent = nullptr) : QObject(parent) {}

    // Formats for AnimatedFigure: "bytes" or "bitRate"; the value is rounded first.
    Q_INVOKABLE static QString format(const QString &kind, double value);
    Q_INVOKABLE static int chartHeight(bool compact) { return brimlo::chartHeight(compact); }
    Q_INVOKABLE static int metricDividerHeight(bool compact) { return brimlo::metricDividerHeight(compact); }
    Q_INVOKABLE static int rateTileWidth() { return brimlo::rateTileWidth; }
    Q_INVOKABLE static bool metricTilesInRow(double width, double textScale) {
        return brimlo::metricTilesInRow(width, textScale);
    }
    Q_INVOKABLE static bool kernelHeaderInRow(double width, double textScale) {
        return brimlo::kernelHeaderInRow(width, textScale);
    }
};

} // namespace brimlo
