/*
 * Paints the one-minute chart: a cached backdrop image of grid lines and rate labels, then the
 * upload and download series as filled monotone curves, then an optional readout marker. The plot
 * area lies right of a label column and is inset so the end dots fit; PlotScale maps axis seconds
 * 0 to 59 and rates 0 to top onto it. ChartPainter keeps the last backdrop and its key, so paint
 * calls whose key compares equal reuse the image and only the series and readout are drawn each
 * time.
 */
#include "screens/traffic/chart_painter.h"

#include "screens/traffic/traffic_format.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brimlo {

namespace {

constexpr double plotGap = 6;   // between the axis labels and the plot
constexpr double plotInset = 6; // room for the dots at the edges

QColor withAlpha(QColor color, double alpha) {
    // Scales the colour's existing alpha: a half-transparent colour at 0.2 ends at 0.1.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Maps seconds and rates to positions in the plot.
struct PlotScale {
    QRectF plot;
    double top;
    double xOf(double seconds) const { return plot.left() + seconds / ChartData::axisEnd * plot.width(); }
    // Rates above top clamp to the plot's top edge: with top 2048, 1024 sits halfway up and 3000
    // at the top.
    double yOf(double rate) const { return plot.bottom() - std::clamp(rate / top, 0.0, 1.0) * plot.height(); }
};

QFont labelFont(const ChartLook &look, int pixelSize) {
    QFont font = QGuiApplication::font();
    // An empty family keeps the application font's family; only the pixel size changes.
    if (!look.labelFontFamily.isEmpty())
        font.setFamily(look.labelFontFamily);
    font.setPixelSize(pixelSize);
    return font;
}

void drawSeries(QPainter &painter, const PlotScale &scale, const QList<ChartPoint> &series, const QColor &colour,
                const ChartLook &look, bool dots) {
    if (series.isEmpty())
        return;
    QList<QPointF> points;
    points.reserve(series.size());
    for (const ChartPoint &point : series)
        points.append(QPointF(scale.xOf(point.x), scale.yOf(point.y)));
    // The one curve serves as both the fill's upper edge and the stroke.
    const QPainterPath line = monotoneCurve(points);

    QPainterPath area = line;
    // Closing down to the baseline under the last and first points keeps the fill within the
    // series' own x range.
    area.lineTo(points.last().x(), scale.plot.bottom());
    area.lineTo(points.first().x(), scale.plot.bottom());
    area.closeSubpath();
    // The fill fades with the plot's height, not the line's, so a low line shows only the faint
    // lower part.
    QLinearGradient fill(0, scale.plot.top(), 0, scale.plot.bottom());
    fill.setColorAt(0, withAlpha(colour, 0.20));
    fill.setColorAt(0.55, withAlpha(colour, 0.06));
    fill.setColorAt(1, withAlpha(colour, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(area);

    // The stroke brightens left to right, the oldest seconds at 55% of the colour's alpha.
    QLinearGradient stroke(scale.plot.left(), 0, scale.plot.right(), 0);
    stroke.setColorAt(0, withAlpha(colour, 0.55));
    stroke.setColorAt(1, colour);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(stroke), ChartPainter::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(line);

    // Only the newest point gets a dot, outlined in the surface colour to stand apart from the
    // line.
    if (dots) {
        painter.setPen(QPen(look.surface, ChartPainter::dotOutline));
        painter.setBrush(colour);
        painter.drawEllipse(points.last(), ChartPainter::dotRadius, ChartPainter::dotRadius);
    }
}

// A marker line at the point and a bubble beside it.
void drawReadout(QPainter &painter, const PlotScale &scale, const ChartReadoutMark &readout, const ChartLook &look) {
    const QRectF &plot = scale.plot;
    const double x = scale.xOf(readout.seconds);
    painter.setPen(QPen(withAlpha(look.label, 0.5), 1));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    const QFont font = labelFont(look, 12);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QStringList lines = readout.text.split(QLatin1Char('\n'));
    double textWidth = 0;
    for (const QString &line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // 10 px padding at each side, 6 px above and below, one font height per line.
    const QSizeF size(textWidth + 20, lines.size() * metrics.height() + 12);
    double left = x + 10;
    // The bubble goes right of the marker unless it would pass the plot's right edge: with right
    // 300, x 250 and width 100, 260 + 100 > 300 moves it to 140.
    if (left + size.width() > plot.right())
        left = x - 10 - size.width();
    // After flipping, the bubble is kept from starting left of the plot.
    const QRectF bubble(std::max(plot.left(), left), plot.top(), size.width(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(look.readout, 0.92));
    painter.drawRoundedRect(bubble, 8, 8);
    painter.setPen(look.surface);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter.drawText(QRectF(bubble.left() + 10, bubble.top() + 6 + i * metrics.height(), textWidth, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
    }
}

} // namespace

QRectF chartPlotArea(QSizeF size) {
    // For a 400 × 200 item the plot starts at the label width plus 6 and is 188 high; sizes too
    // small give 0, which paint treats as nothing to draw.
    const double left = chartAxisLabelWidth + plotGap;
    return QRectF(left, plotInset, std::max(0.0, size.width() - left - plotInset),
                  std::max(0.0, size.height() - 2 * plotInset));
}

QPainterPath monotoneCurve(const QList<QPointF> &points) {
    QPainterPath path;
    const qsizetype n = points.size();
    if (n == 0)
        return path;
    path.moveTo(points.first());
    // One point yields a bare moveTo that draws nothing; two points a straight line, since there
    // are no inner tangents.
    if (n == 1)
        return path;
    if (n == 2) {
        path.lineTo(points.last());
        return path;
    }
    // Fritsch-Carlson tangents.
    QList<double> slopes(n - 1);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const double dx = points[i + 1].x() - points[i].x();
        slopes[i] = dx == 0 ? 0 : (points[i + 1].y() - points[i].y()) / dx;
    }
    QList<double> tangents(n);
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (qsizetype i = 1; i + 1 < n; ++i)
        tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // A flat segment forces flat tangents at both ends so the curve stays flat along it,
        // keeping zero-rate stretches on the baseline.
        if (slopes[i] == 0) {
            tangents[i] = 0;
            tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double h = std::hypot(a, b);
        // Tangents outside the circle of radius 3 would let the cubic overshoot; a = b = 3 gives h
        // ≈ 4.24, so both scale down to about 2.12 times the slope.
        if (h > 3) {
            tangents[i] = 3 * a / h * slopes[i];
            tangents[i + 1] = 3 * b / h * slopes[i];
        }
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // Converts each tangent pair into Bézier control points a third of the way along the
        // segment's width.
        const double dx = (points[i + 1].x() - points[i].x()) / 3;
        path.cubicTo(QPointF(points[i].x() + dx, points[i].y() + tangents[i] * dx),
                     QPointF(points[i + 1].x() - dx, points[i + 1].y() - tangents[i + 1] * dx), points[i + 1]);
    }
    return path;
}

const QImage &ChartPainter::backdrop(const BackdropKey &key) {
    // The null check also covers the first call, before any image exists.
    if (key == m_backdropKey && !m_backdrop.isNull())
        return m_backdrop;
    m_backdropKey = key;
    // The image is in device pixels while the ratio lets drawing use logical units: 200 × 100 at
    // ratio 2 gives a 400 × 200 image.
    m_backdrop = QImage((key.size * key.pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    m_backdrop.setDevicePixelRatio(key.pixelRatio);
    m_backdrop.fill(Qt::transparent);
    QPainter painter(&m_backdrop);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const PlotScale scale{chartPlotArea(key.size), key.top};

    // Grid: solid at zero, dashed and fainter above.
    for (const double value : chartGridValues(key.top)) {
        // Rounding and adding 0.5 centres the 1 px line on one pixel row instead of smearing it
        // over two.
        const double y = std::round(scale.yOf(value)) + 0.5;
        QPen pen(value == 0 ? key.look.grid : withAlpha(key.look.grid, 0.6), 1);
        if (value != 0)
            pen.setDashPattern({4, 5});
        painter.setPen(pen);
        painter.drawLine(QPointF(scale.plot.left(), y), QPointF(scale.plot.right(), y));
    }

    // Left axis labels, in bits.
    const QFont font = labelFont(key.look, 10);
    painter.setFont(font);
    painter.setPen(key.look.label);
    const QFontMetricsF metrics(font);
    for (const double value : chartLabelValues(key.top)) {
        // Label centres stay half a font height inside the item, so the 0 and top labels at the
        // plot's edges are not cut off.
        const double y = std::clamp(scale.yOf(value), metrics.height() / 2, key.size.height() - metrics.height() / 2);
        painter.drawText(QRectF(0, y - metrics.height() / 2, chartAxisLabelWidth, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, formatAxisRate(value));
    }
    return m_backdrop;
}

void ChartPainter::paint(QPainter &painter, QSizeF size, const ChartLook &look, const ChartFrame &frame) {
    const QRectF plot = chartPlotArea(size);
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    // A zero or negative top falls back to 1024 so yOf never divides by it.
    const double top = frame.data.top > 0 ? frame.data.top : 1024;
    // Without a paint device the ratio is taken as 1.
    const qreal pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(QPointF(0, 0), backdrop(BackdropKey{size, pixelRatio, top, look}));

    painter.setRenderHint(QPainter::Antialiasing, true);
    const PlotScale scale{plot, top};
    // The area first, then the line over it, download on top.
    drawSeries(painter, scale, frame.data.upload, look.upload, look, frame.dots);
    drawSeries(painter, scale, frame.data.download, look.download, look, frame.dots);
    if (frame.readout)
        drawReadout(painter, scale, *frame.readout, look);
}

} // namespace brimlo
