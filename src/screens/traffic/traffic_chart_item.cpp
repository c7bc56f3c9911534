#include "screens/traffic/traffic_chart_item.h"

#include "screens/traffic/traffic_format.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHoverEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace brimlo {

namespace {

constexpr double plotGap = 6;    // between the axis labels and the plot
constexpr double plotInset = 6;  // room for the dots at the edges

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// The series of `to` with each y blended from what `from` showed at the same x.
QList<ChartPoint> blend(const QList<ChartPoint> &from, const QList<ChartPoint> &to, double t) {
    QList<ChartPoint> shown = to;
    if (t >= 1)
        return shown;
    for (ChartPoint &point : shown)
        point.y = chartValueAt(from, point.x) + (point.y - chartValueAt(from, point.x)) * t;
    return shown;
}

} // namespace

QPainterPath monotoneCurve(const QList<QPointF> &points) {
    QPainterPath path;
    const qsizetype n = points.size();
    if (n == 0)
        return path;
    path.moveTo(points.first());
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
        if (slopes[i] == 0) {
            tangents[i] = 0;
            tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double h = std::hypot(a, b);
        if (h > 3) {
            tangents[i] = 3 * a / h * slopes[i];
            tangents[i + 1] = 3 * b / h * slopes[i];
        }
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const double dx = (points[i + 1].x() - points[i].x()) / 3;
        path.cubicTo(QPointF(points[i].x() + dx, points[i].y() + tangents[i] * dx),
                     QPointF(points[i + 1].x() - dx, points[i + 1].y() - tangents[i + 1] * dx), points[i + 1]);
    }
    return path;
}

TrafficChartItem::TrafficChartItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    m_target = chartData({});
    m_from = m_target;
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
}

void TrafficChartItem::setSource(KernelPanelViewModel *source) {
    if (source == m_source)
        return;
    QObject::disconnect(m_sourceConnection);
    m_source = source;
    if (source) {
        m_sourceConnection = connect(source, &KernelPanelViewModel::chartChanged, this, &TrafficChartItem::dataChanged);
        m_animation.stop();
        m_target = source->chart();
        m_from = m_target;
        m_dots = source->chartDots();
        m_progress = 1;
    }
    Q_EMIT sourceChanged();
    Q_EMIT readoutChanged();
    update();
}

void TrafficChartItem::setLook(QColor &slot, const QColor &color) {
    if (slot == color)
        return;
    slot = color;
    Q_EMIT lookChanged();
    update();
}

void TrafficChartItem::setLabelFontFamily(const QString &family) {
    if (family == m_labelFontFamily)
        return;
    m_labelFontFamily = family;
    Q_EMIT lookChanged();
    update();
}

ChartData TrafficChartItem::shownData() const {
    if (m_progress >= 1)
        return m_target;
    ChartData shown = m_target;
    shown.download = blend(m_from.download, m_target.download, m_progress);
    shown.upload = blend(m_from.upload, m_target.upload, m_progress);
    shown.top = m_from.top + (m_target.top - m_from.top) * m_progress;
    return shown;
}

void TrafficChartItem::dataChanged() {
    if (!m_source)
        return;
    const QString readout = readoutText();
    const bool dots = m_source->chartDots();
    // A connected, idle tunnel brings a new sample of the same rates every second: the points
    // behind the picture move on, the picture stays. Only a shown read-out is drawn again.
    const bool samePicture =
        m_progress >= 1 && dots == m_dots && chartDrawsTheSame(m_target, m_source->chart(), pixelInSeconds() / 2);
    // A change in the middle of an animation starts from what is on screen.
    m_from = samePicture ? m_source->chart() : shownData();
    m_target = m_source->chart();
    m_dots = dots;
    // The read-out stays with the pointer, on whichever point is under it now.
    m_readoutIndex = m_readoutSeconds < 0 ? -1 : chartReadoutIndex(m_target, m_readoutSeconds);
    const bool readoutMoved = readout != readoutText();
    if (readoutMoved)
        Q_EMIT readoutChanged();
    if (samePicture) {
        if (readoutMoved)
            update();
        return;
    }
    m_animation.stop();
    // Nobody sees an animation of a hidden chart or in a hidden window.
    if (m_animationDuration <= 0 || !isVisible() || !window() || !window()->isVisible()) {
        m_progress = 1;
        update();
        return;
    }
    m_progress = 0;
    m_animation.setDuration(m_animationDuration);
    m_animation.start();
}

QRectF TrafficChartItem::plotArea() const {
    const double left = axisLabelWidth + plotGap;
    return QRectF(left, plotInset, std::max(0.0, width() - left - plotInset),
                  std::max(0.0, height() - 2 * plotInset));
}

double TrafficChartItem::pixelInSeconds() const {
    const double width = plotArea().width();
    return width > 0 ? ChartData::axisEnd / width : ChartData::axisEnd;
}

double TrafficChartItem::secondsAt(double x) const {
    const QRectF plot = plotArea();
    if (plot.width() <= 0)
        return ChartData::axisEnd;
    return std::clamp((x - plot.left()) / plot.width() * ChartData::axisEnd, 0.0, ChartData::axisEnd);
}

void TrafficChartItem::showReadoutAt(double x) {
    m_readoutSeconds = secondsAt(x);
    const qsizetype index = chartReadoutIndex(m_target, m_readoutSeconds);
    if (index == m_readoutIndex)
        return;
    m_readoutIndex = index;
    Q_EMIT readoutChanged();
    update();
}

void TrafficChartItem::hideReadout() {
    m_readoutSeconds = -1;
    if (m_readoutIndex < 0)
        return;
    m_readoutIndex = -1;
    Q_EMIT readoutChanged();
    update();
}

void TrafficChartItem::hoverMoveEvent(QHoverEvent *event) { showReadoutAt(event->position().x()); }

void TrafficChartItem::hoverLeaveEvent(QHoverEvent *) { hideReadout(); }

void TrafficChartItem::mousePressEvent(QMouseEvent *event) {
    showReadoutAt(event->position().x());
    event->accept();
}

void TrafficChartItem::mouseMoveEvent(QMouseEvent *event) { showReadoutAt(event->position().x()); }

void TrafficChartItem::touchEvent(QTouchEvent *event) {
    if (event->points().isEmpty())
        return;
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
        hideReadout();
    else
        showReadoutAt(event->points().first().position().x());
    event->accept();
}

void TrafficChartItem::paint(QPainter *painter) {
    ++m_paintCount;
    const QRectF plot = plotArea();
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    const ChartData data = shownData();
    const double top = data.top > 0 ? data.top : 1024;
    const auto xOf = [&](double seconds) { return plot.left() + seconds / ChartData::axisEnd * plot.width(); };
    const auto yOf = [&](double rate) { return plot.bottom() - std::clamp(rate / top, 0.0, 1.0) * plot.height(); };

    painter->setRenderHint(QPainter::Antialiasing, true);

    // Grid: solid at zero, dashed and fainter above.
    for (const double value : chartGridValues(top)) {
        const double y = std::round(yOf(value)) + 0.5;
        QPen pen(value == 0 ? m_gridColor : withAlpha(m_gridColor, 0.6), 1);
        if (value != 0)
            pen.setDashPattern({4, 5});
        painter->setPen(pen);
        painter->drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // Left axis labels, in bits.
    QFont font = painter->font();
    if (!m_labelFontFamily.isEmpty())
        font.setFamily(m_labelFontFamily);
    font.setPixelSize(10);
    painter->setFont(font);
    painter->setPen(m_labelColor);
    const QFontMetricsF metrics(font);
    for (const double value : chartLabelValues(top)) {
        const double y = std::clamp(yOf(value), metrics.height() / 2, height() - metrics.height() / 2);
        painter->drawText(QRectF(0, y - metrics.height() / 2, axisLabelWidth, metrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, formatAxisRate(value));
    }

    // Series: the area first, then the line over it, download on top.
    const auto drawSeries = [&](const QList<ChartPoint> &series, const QColor &colour) {
        if (series.isEmpty())
            return;
        QList<QPointF> points;
        points.reserve(series.size());
        for (const ChartPoint &point : series)
            points.append(QPointF(xOf(point.x), yOf(point.y)));
        const QPainterPath line = monotoneCurve(points);

        QPainterPath area = line;
        area.lineTo(points.last().x(), plot.bottom());
        area.lineTo(points.first().x(), plot.bottom());
        area.closeSubpath();
        QLinearGradient fill(0, plot.top(), 0, plot.bottom());
        fill.setColorAt(0, withAlpha(colour, 0.20));
        fill.setColorAt(0.55, withAlpha(colour, 0.06));
        fill.setColorAt(1, withAlpha(colour, 0));
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawPath(area);

        QLinearGradient stroke(plot.left(), 0, plot.right(), 0);
        stroke.setColorAt(0, withAlpha(colour, 0.55));
        stroke.setColorAt(1, colour);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QBrush(stroke), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(line);

        if (m_dots) {
            painter->setPen(QPen(m_surfaceColor, dotOutline));
            painter->setBrush(colour);
            painter->drawEllipse(points.last(), dotRadius, dotRadius);
        }
    };
    drawSeries(data.upload, m_uploadColor);
    drawSeries(data.download, m_downloadColor);

    // The read-out: a marker line at the point and a bubble beside it.
    const QString readout = readoutText();
    if (readout.isEmpty())
        return;
    const ChartPoint &down = m_target.download.at(m_readoutIndex);
    const double x = xOf(down.x);
    painter->setPen(QPen(withAlpha(m_labelColor, 0.5), 1));
    painter->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    QFont bubbleFont = font;
    bubbleFont.setPixelSize(12);
    painter->setFont(bubbleFont);
    const QFontMetricsF bubbleMetrics(bubbleFont);
    const QStringList lines = readout.split(QLatin1Char('\n'));
    double textWidth = 0;
    for (const QString &line : lines)
        textWidth = std::max(textWidth, bubbleMetrics.horizontalAdvance(line));
    const QSizeF size(textWidth + 20, lines.size() * bubbleMetrics.height() + 12);
    double left = x + 10;
    if (left + size.width() > plot.right())
        left = x - 10 - size.width();
    const QRectF bubble(std::max(plot.left(), left), plot.top(), size.width(), size.height());
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(m_readoutColor, 0.92));
    painter->drawRoundedRect(bubble, 8, 8);
    painter->setPen(m_surfaceColor);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter->drawText(QRectF(bubble.left() + 10, bubble.top() + 6 + i * bubbleMetrics.height(), textWidth,
                                 bubbleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
    }
}

} // namespace brimlo
