/*
 * Turns traffic samples into the points the one-minute chart draws, and answers questions about
 * such point sets: whether two draw alike, whether blending between them needs animation, which
 * point a given x picks and what it reads out. chartSamples picks the input, chartData places it
 * on the 0 to 59 axis and sets the top through chartTop, and chartValueAt interpolates a series
 * for chartBlendMoves. Rates stay in bytes per second throughout and become bits only in the text.
 */
#include "screens/traffic/chart_data.h"

#include "copy/client_copy.h"
#include "screens/traffic/traffic_format.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace brimlo {

double chartTop(double peak) {
    // Peaks below 1 count as 1. A peak of 1500 gives 2048; a peak of 5000 doubles 2048 to 4096 to
    // 8192.
    const double m = std::max(peak, 1.0);
    if (m <= 1024)
        return 1024;
    double top = 2048;
    while (top < m)
        top *= 2;
    return top;
}

QList<TrafficSample> chartSamples(const TrafficHistory &history, const ConnectionStatus &status) {
    if (!history.isEmpty())
        return history.samples();
    // Connected and disconnecting both count as up; without a sampledAt time the status sample has
    // no place on the axis.
    const bool up = status.phase == ConnectionPhase::connected || status.phase == ConnectionPhase::disconnecting;
    if (!up || !status.sampledAt)
        return {};
    return {TrafficSample{*status.sampledAt, status.uploadSpeed, status.downloadSpeed}};
}

namespace {

// Where the straight line from outside (x < 0) to inside (x > 0) crosses the start of the axis.
double valueAtAxisStart(const ChartPoint &outside, const ChartPoint &inside) {
    // Straight-line interpolation at x = 0: outside (-2, 100) and inside (1, 400) give 100 + 300 ×
    // 2 / 3 = 300.
    return outside.y + (inside.y - outside.y) * (0 - outside.x) / (inside.x - outside.x);
}

} // namespace

ChartData chartData(const QList<TrafficSample> &samples) {
    ChartData data;
    // Starting at 1 means all-zero or empty input still gets the 1024 top.
    double peak = 1;
    for (const TrafficSample &sample : samples)
        peak = std::max({peak, double(sample.uploadSpeed), double(sample.downloadSpeed)});
    data.top = chartTop(peak);

    if (samples.size() < 2) {
        data.download.reserve(60);
        data.upload.reserve(60);
        // Zero points at x 0 to 58, then one more at axisEnd below, sixty in all; only the last
        // can carry a sample time.
        for (int x = 0; x < 59; ++x) {
            data.download.append(ChartPoint{double(x), 0, std::nullopt});
            data.upload.append(ChartPoint{double(x), 0, std::nullopt});
        }
        if (samples.isEmpty()) {
            data.download.append(ChartPoint{ChartData::axisEnd, 0, std::nullopt});
            data.upload.append(ChartPoint{ChartData::axisEnd, 0, std::nullopt});
        } else {
            const TrafficSample &only = samples.first();
            const qint64 at = only.sampledAt.toMSecsSinceEpoch();
            data.download.append(ChartPoint{ChartData::axisEnd, double(only.downloadSpeed), at});
            data.upload.append(ChartPoint{ChartData::axisEnd, double(only.uploadSpeed), at});
        }
        return data;
    }

    const qint64 last = samples.last().sampledAt.toMSecsSinceEpoch();
    std::optional<ChartPoint> olderDownload;
    std::optional<ChartPoint> olderUpload;
    for (const TrafficSample &sample : samples) {
        const qint64 at = sample.sampledAt.toMSecsSinceEpoch();
        // Placed by age against the newest sample: with the newest at 100000 ms, one at 97500 ms
        // lands at 59 − 2.5 = 56.5, and one 61 s older lands at −2.
        const double x = ChartData::axisEnd - double(last - at) / 1000.0;
        const ChartPoint download{x, double(sample.downloadSpeed), at};
        const ChartPoint upload{x, double(sample.uploadSpeed), at};
        // Points left of the axis are dropped but the newest of them is remembered for the edge
        // point.
        if (x < 0) {
            olderDownload = download;
            olderUpload = upload;
            continue;
        }
        // The line enters the axis from the newest sample left outside, so its start stays at
        // the edge instead of jumping by a second whenever the sampling drifts across it.
        if (olderDownload && data.download.isEmpty() && x > 0) {
            // Only the first inside point can add this, since the series is still empty then; an
            // inside point at exactly 0 needs none.
            data.download.append(ChartPoint{0, valueAtAxisStart(*olderDownload, download), std::nullopt});
            data.upload.append(ChartPoint{0, valueAtAxisStart(*olderUpload, upload), std::nullopt});
        }
        data.download.append(download);
        data.upload.append(upload);
    }
    return data;
}

bool chartDrawsTheSame(const ChartData &a, const ChartData &b, double xTolerance) {
    const auto sameSeries = [xTolerance](const QList<ChartPoint> &left, const QList<ChartPoint> &right) {
        return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                          [xTolerance](const ChartPoint &p, const ChartPoint &q) {
                              // Rates must match exactly while x may drift by the tolerance;
                              // series of different lengths never match.
                              return p.y == q.y && std::abs(p.x - q.x) < xTolerance;
                          });
    };
    return a.top == b.top && sameSeries(a.download, b.download) && sameSeries(a.upload, b.upload);
}

bool chartBlendMoves(const ChartData &from, const ChartData &to, double rateTolerance) {
    const auto moves = [rateTolerance](const QList<ChartPoint> &before, const QList<ChartPoint> &after) {
        return std::any_of(after.begin(), after.end(), [&](const ChartPoint &point) {
            // Each new point is compared with the old series interpolated at the same x;
            // chartValueAt clamps at the ends, so a point past the old end compares with the old
            // last value.
            return std::abs(chartValueAt(before, point.x) - point.y) >= rateTolerance;
        });
    };
    return from.top != to.top || moves(from.download, to.download) || moves(from.upload, to.upload);
}

QString chartReadout(const ChartData &data, qsizetype index, const QTimeZone &zone) {
    if (index < 0 || index >= data.download.size() || index >= data.upload.size())
        return {};
    const ChartPoint &down = data.download.at(index);
    const ChartPoint &up = data.upload.at(index);
    // Only the download point's time is checked; both series are built together with the same
    // times.
    if (!down.sampledAtMs)
        return {};
    const QString time = QDateTime::fromMSecsSinceEpoch(*down.sampledAtMs, zone).toString(QStringLiteral("HH:mm:ss"));
    // Rates are bytes per second and formatBitRate takes bits: 1250 B/s is passed as 10000.
    const auto rate = [](double y) { return formatBitRate(qint64(std::llround(y)) * 8); };
    return time + QStringLiteral("\n↓ ") + rate(down.y) + QStringLiteral("\n↑ ") + rate(up.y);
}

qsizetype chartReadoutIndex(const ChartData &data, double x) {
    qsizetype best = -1;
    double bestDistance = 0;
    for (qsizetype i = 0; i < data.download.size(); ++i) {
        if (!data.download.at(i).sampledAtMs)
            continue;
        const double distance = std::abs(data.download.at(i).x - x);
        // The strict comparison keeps the earlier of two equally near points.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

QString chartAccessibleName(qint64 downloadBytesPerSecond, qint64 uploadBytesPerSecond) {
    return ClientCopy::text(u"kernel_chart_a11y") + QStringLiteral("，") + ClientCopy::text(u"traffic_download") +
           QLatin1Char(' ') + formatBitRate(downloadBytesPerSecond * 8) + QStringLiteral("，") +
           ClientCopy::text(u"traffic_upload") + QLatin1Char(' ') + formatBitRate(uploadBytesPerSecond * 8);
}

QList<double> chartGridValues(double top) { return {0, top / 4, top / 2, top * 3 / 4, top}; }

QList<double> chartLabelValues(double top) { return {0, top / 2, top}; }

double chartValueAt(const QList<ChartPoint> &series, double x) {
    if (series.isEmpty())
        return 0;
    if (x <= series.first().x)
        return series.first().y;
    if (x >= series.last().x)
        return series.last().y;
    // lower_bound finds the first point with x at or above the given one; since x lies strictly
    // inside the ends here, neither it nor the one before is out of range. Points (0, 0) and (2,
    // 100) give 25 at x = 0.5.
    const auto after = std::lower_bound(series.begin(), series.end(), x,
                                        [](const ChartPoint &point, double value) { return point.x < value; });
    const ChartPoint &right = *after;
    const ChartPoint &left = *(after - 1);
    // Two points at the same x would divide by zero, so the right one's y is used.
    if (right.x == left.x)
        return right.y;
    return left.y + (right.y - left.y) * (x - left.x) / (right.x - left.x);
}

} // namespace brimlo
