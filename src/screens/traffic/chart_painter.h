#pragma once
// Draws the one-minute chart: a left axis of rates, a horizontal grid, the download and upload
// series as curved lines over a fading area, dots on the newest points, and a read-out bubble.
//
// The axis and the grid change only with the top of the range, the size or the look, while the
// series change with every sample: the axis and grid are kept as a picture and reused.

#include "screens/traffic/chart_data.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace brimlo {

struct ChartLook {
    QColor download = Qt::blue;
    QColor upload = Qt::darkCyan;
    QColor surface = Qt::white;
    QColor grid = Qt::lightGray;
    QColor label = Qt::gray;
    QColor readout = Qt::black;
    QString labelFontFamily;
    bool operator==(const ChartLook &) const = default;
};

// The point whose values the bubble shows: where it sits on the axis, and its text.
struct ChartReadoutMark {
    double seconds = 0;
    QString text;
};

struct ChartFrame {
    ChartData data;
    bool dots = false;
    std::optional<ChartReadoutMark> readout;
};

inline constexpr double chartAxisLabelWidth = 38;

// Where the series are drawn inside a chart of the given size.
QRectF chartPlotArea(QSizeF size);

// The curve through points: cubic pieces whose tangents keep the line from overshooting
// between points, so a rate never dips below zero or above its neighbours.
QPainterPath monotoneCurve(const QList<QPointF> &points);

class ChartPainter {
public:
    static constexpr double lineWidth = 2.6;
    static constexpr double dotRadius = 3.2;
    static constexpr double dotOutline = 1.8;

    void paint(QPainter &painter, QSizeF size, const ChartLook &look, const ChartFrame &frame);

private:
    struct BackdropKey {
        QSizeF size;
        qreal pixelRatio = 0;
        double top = 0;
        ChartLook look;
        bool operator==(const BackdropKey &) const = default;
    };
    const QImage &backdrop(const BackdropKey &key);

    BackdropKey m_backdropKey;
    QImage m_backdrop;
};

} // namespace brimlo
