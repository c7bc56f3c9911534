#pragma once
// The kernel panel's one-minute chart (QML `TrafficChart`): a left axis of rates, a horizontal
// grid, the download and upload series as curved lines over a fading area, dots on the newest
// points while the tunnel is up, and the read-out of the point under the pointer.
//
// It paints only when its source reports data that draws differently (animated over
// animationDuration, ease-out cubic, or at once with a duration of 0 or while hidden), when its
// look or size changes, or when the read-out moves. Nothing runs while the picture stays as it is.
// The animation is stepped 25 times a second: the chart is small and the eye sees no
// difference, while each step redraws the whole chart on the CPU.

#include "screens/components/stepped_progress.h"
#include "screens/traffic/chart_data.h"
#include "screens/traffic/chart_painter.h"
#include "screens/traffic/kernel_panel_view_model.h"

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class TrafficChartItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrafficChart)
    Q_PROPERTY(brimlo::KernelPanelViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor downloadColor READ downloadColor WRITE setDownloadColor NOTIFY lookChanged)
    Q_PROPERTY(QColor uploadColor READ uploadColor WRITE setUploadColor NOTIFY lookChanged)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor WRITE setSurfaceColor NOTIFY lookChanged)
    Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor NOTIFY lookChanged)
    Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor NOTIFY lookChanged)
    Q_PROPERTY(QColor readoutColor READ readoutColor WRITE setReadoutColor NOTIFY lookChanged)
    Q_PROPERTY(QString labelFontFamily READ labelFontFamily WRITE setLabelFontFamily NOTIFY lookChanged)
    Q_PROPERTY(int animationDuration MEMBER m_animationDuration NOTIFY animationDurationChanged)
    // The read-out shown now, empty when none (for tests and screen readers alike).
    Q_PROPERTY(QString readoutText READ readoutText NOTIFY readoutChanged)
    // Paints so far; a figure for the idle-cost checks.
    Q_PROPERTY(int paintCount READ paintCount)

public:
    explicit TrafficChartItem(QQuickItem *parent = nullptr);

    KernelPanelViewModel *source() const { return m_source; }
    void setSource(KernelPanelViewModel *source);
    QColor downloadColor() const { return m_look.download; }
    void setDownloadColor(const QColor &color) { setLook(m_look.download, color); }
    QColor uploadColor() const { return m_look.upload; }
    void setUploadColor(const QColor &color) { setLook(m_look.upload, color); }
    QColor surfaceColor() const { return m_look.surface; }
    void setSurfaceColor(const QColor &color) { setLook(m_look.surface, color); }
    QColor gridColor() const { return m_look.grid; }
    void setGridColor(const QColor &color) { setLook(m_look.grid, color); }
    QColor labelColor() const { return m_look.label; }
    void setLabelColor(const QColor &color) { setLook(m_look.label, color); }
    QColor readoutColor() const { return m_look.readout; }
    void setReadoutColor(const QColor &color) { setLook(m_look.readout, color); }
    QString labelFontFamily() const { return m_look.labelFontFamily; }
    void setLabelFontFamily(const QString &family);

    QString readoutText() const { return chartReadout(m_target, m_readoutIndex); }
    int paintCount() const { return m_paintCount; }
    // The data as drawn now (between the previous and the new data while animating).
    ChartData shownData() const;
    // Shows the read-out of the point nearest to the plot position x (in item pixels).
    Q_INVOKABLE void showReadoutAt(double x);
    Q_INVOKABLE void hideReadout();

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void lookChanged();
    void animationDurationChanged();
    void readoutChanged();

protected:
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

private:
    void setLook(QColor &slot, const QColor &color);
    void dataChanged();
    QRectF plotArea() const;
    double secondsAt(double x) const;
    // How many seconds of the axis one pixel of the plot spans.
    double pixelInSeconds() const;
    // How many bytes per second one pixel of the plot's height spans.
    double rateInPixels() const;

    QPointer<KernelPanelViewModel> m_source;
    QMetaObject::Connection m_sourceConnection;
    ChartData m_from;
    ChartData m_target;
    bool m_dots = false;
    double m_progress = 1;
    SteppedProgress m_animation;
    qsizetype m_readoutIndex = -1;
    double m_readoutSeconds = -1; // where the pointer is, on the axis; -1 without one
    int m_animationDuration = 180;
    int m_paintCount = 0;
    ChartLook m_look;
    ChartPainter m_painter;
};

} // namespace brimlo
