/*
 * Keeps the previous and the new ChartData, m_from and m_target, with m_progress driven from 0 to
 * 1 by m_animation. shownData blends the two, and paint passes the blend, the dots flag and the
 * read-out to ChartPainter. For each update, dataChanged decides whether the picture stays, jumps
 * or animates. The pointer handlers only move m_readoutIndex, which readoutText and paint both
 * read against m_target.
 */
#include "screens/traffic/traffic_chart_item.h"

#include <QEasingCurve>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QTouchEvent>

#include <algorithm>

namespace brimlo {

namespace {

// The series of `to` with each y blended from what `from` showed at the same x.
QList<ChartPoint> blend(const QList<ChartPoint> &from, const QList<ChartPoint> &to, double t) {
    // Every x comes from the new series and the old one is sampled at each of them, so series of
    // different lengths still blend; an old 100 and a new 200 at t 0.25 give 125.
    QList<ChartPoint> shown = to;
    if (t >= 1)
        return shown;
    for (ChartPoint &point : shown)
        point.y = chartValueAt(from, point.x) + (point.y - chartValueAt(from, point.x)) * t;
    return shown;
}

} // namespace

TrafficChartItem::TrafficChartItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_animation(QEasingCurve::OutCubic, [this](double progress) {
          m_progress = progress;
          update();
      }) {
    setAntialiasing(true);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    // An empty chart with progress already at 1 lets paint draw before any source is set.
    m_target = chartData({});
    m_from = m_target;
}

void TrafficChartItem::setSource(KernelPanelViewModel *source) {
    if (source == m_source)
        return;
    // The old source's connection goes first, so only the current source can call dataChanged.
    QObject::disconnect(m_sourceConnection);
    m_source = source;
    if (source) {
        m_sourceConnection = connect(source, &KernelPanelViewModel::chartChanged, this, &TrafficChartItem::dataChanged);
        // A new source shows its chart at once; nothing animates from the previous source's data.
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
    if (family == m_look.labelFontFamily)
        return;
    m_look.labelFontFamily = family;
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
    // chartDrawsTheSame below gets half a pixel, in seconds, as its tolerance: with a plot 300
    // pixels wide that is axisEnd / 600.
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
    // Nobody sees an animation of a hidden chart or in a hidden window, nor one where no point
    // moves up or down by half a pixel.
    if (m_animationDuration <= 0 || !isVisible() || !window() || !window()->isVisible()
        || !chartBlendMoves(m_from, m_target, rateInPixels() / 2)) {
        m_progress = 1;
        update();
        return;
    }
    // Progress 0 paints m_from, which after an interrupted animation is the blend last on screen,
    // so the restart shows no jump.
    m_progress = 0;
    m_animation.start(m_animationDuration);
}

QRectF TrafficChartItem::plotArea() const { return chartPlotArea(size()); }

double TrafficChartItem::pixelInSeconds() const {
    const double width = plotArea().width();
    // Until layout gives the plot a width, the whole axis counts as one pixel, so the tolerance
    // stays positive.
    return width > 0 ? ChartData::axisEnd / width : ChartData::axisEnd;
}

double TrafficChartItem::rateInPixels() const {
    const double height = plotArea().height();
    // An empty chart (top 0) is measured against 1024, so the threshold never becomes zero; a top
    // of 2048 over 128 pixels gives 16 per pixel and a half-pixel threshold of 8.
    const double top = m_target.top > 0 ? m_target.top : 1024;
    return height > 0 ? top / height : top;
}

double TrafficChartItem::secondsAt(double x) const {
    const QRectF plot = plotArea();
    if (plot.width() <= 0)
        return ChartData::axisEnd;
    // x maps linearly onto 0..axisEnd and is clamped, so a pointer left of the plot reads 0 and
    // one right of it reads axisEnd.
    return std::clamp((x - plot.left()) / plot.width() * ChartData::axisEnd, 0.0, ChartData::axisEnd);
}

void TrafficChartItem::showReadoutAt(double x) {
    // The position is kept even when the index does not change, so dataChanged can move the
    // read-out to whichever point is under the pointer after new samples.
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
    // Accepting the press makes the item receive the move events of the drag that follows.
    event->accept();
}

void TrafficChartItem::mouseMoveEvent(QMouseEvent *event) { showReadoutAt(event->position().x()); }

void TrafficChartItem::touchEvent(QTouchEvent *event) {
    if (event->points().isEmpty())
        return;
    // Lifting or cancelling the touch hides the read-out; any other touch event follows the first
    // point.
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
        hideReadout();
    else
        showReadoutAt(event->points().first().position().x());
    event->accept();
}

void TrafficChartItem::paint(QPainter *painter) {
    ++m_paintCount;
    ChartFrame frame{shownData(), m_dots, std::nullopt};
    const QString readout = readoutText();
    if (!readout.isEmpty())
        frame.readout = ChartReadoutMark{m_target.download.at(m_readoutIndex).x, readout};
    m_painter.paint(*painter, size(), m_look, frame);
}

} // namespace brimlo

#include "moc_traffic_chart_item.cpp"
