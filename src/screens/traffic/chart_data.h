#pragma once
// What the one-minute chart draws: two series of points on a fixed axis of seconds 0 to 59
// (59 is the newest sample) and the top of the vertical range, both in bytes per second.

#include "runtime/schemas/records.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace brimlo {

struct ChartPoint {
    double x = 0; // seconds, 0 to 59
    double y = 0; // bytes per second
    std::optional<qint64> sampledAtMs; // absent on the zero points that fill a missing minute
    bool operator==(const ChartPoint &) const = default;
};

struct ChartData {
    static constexpr double axisEnd = 59;

    QList<ChartPoint> download;
    QList<ChartPoint> upload;
    double top = 1024;
    bool operator==(const ChartData &) const = default;
};

// 1024 up to a peak of 1024, else the smallest power of two at or above the peak.
double chartTop(double peak);

// The samples to draw: the history, or while the tunnel is up and the history is still empty,
// the one sample the status carries.
QList<TrafficSample> chartSamples(const TrafficHistory &history, const ConnectionStatus &status);

// Two or more samples: one point per sample, placed by its age against the newest one; points
// older than the axis are left out, and where one was, a point without a sample at 0 carries
// the line to the edge. Fewer: sixty zero points, the newest carrying the sample.
ChartData chartData(const QList<TrafficSample> &samples);

// Whether b draws what a draws: the same top, the same rates, each point within xTolerance
// seconds of where it was. A new sample of the same rates only moves the points by the jitter
// of the sampling, which no one sees.
bool chartDrawsTheSame(const ChartData &a, const ChartData &b, double xTolerance);

// Whether blending from `from` to `to` moves a point of `to` up or down by rateTolerance or more
// (bytes per second), or changes the top. Without such a move there is nothing to animate: a
// series that only grows or shifts along a flat line is drawn at once.
bool chartBlendMoves(const ChartData &from, const ChartData &to, double rateTolerance);

// The read-out of the point at index (of either series, they share their x): the sample's time
// in zone as hh:mm:ss, then "↓ " and the download rate, then "↑ " and the upload rate, one per
// line. Empty for a point without a sample.
QString chartReadout(const ChartData &data, qsizetype index, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The index of the point nearest to x that has a sample, or -1.
qsizetype chartReadoutIndex(const ChartData &data, double x);

// The chart's own label for assistive technology, with the status's current rates.
QString chartAccessibleName(qint64 downloadBytesPerSecond, qint64 uploadBytesPerSecond);

// The grid: a line every top / 4 from 0, labels every top / 2.
QList<double> chartGridValues(double top);
QList<double> chartLabelValues(double top);

// The y of series at x, straight between its points, clamped to its ends; 0 for no points.
double chartValueAt(const QList<ChartPoint> &series, double x);

} // namespace brimlo
