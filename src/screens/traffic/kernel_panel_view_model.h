#pragma once
// The kernel panel: the tunnel's current rates for the two rate tiles and the one-minute
// chart's data. The chart is told only when what it draws changed, so an idle or disconnected
// client never repaints it.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"
#include "screens/traffic/chart_data.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

// The status's rates in bytes per second.
struct CurrentRates {
    qint64 download = 0;
    qint64 upload = 0;
    bool operator==(const CurrentRates &) const = default;
};

class KernelPanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // Bits per second as reals, for the animated figures.
    Q_PROPERTY(double downloadBitsPerSecond READ downloadBitsPerSecond NOTIFY ratesChanged)
    Q_PROPERTY(double uploadBitsPerSecond READ uploadBitsPerSecond NOTIFY ratesChanged)
    // "下载 12 Kbps" and "上传 3 Kbps": the tiles' accessible labels.
    Q_PROPERTY(QString downloadAccessibleName READ downloadAccessibleName NOTIFY ratesChanged)
    Q_PROPERTY(QString uploadAccessibleName READ uploadAccessibleName NOTIFY ratesChanged)
    Q_PROPERTY(QString chartAccessibleName READ chartAccessibleName NOTIFY ratesChanged)

public:
    explicit KernelPanelViewModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    double downloadBitsPerSecond() const { return double(rates().download) * 8; }
    double uploadBitsPerSecond() const { return double(rates().upload) * 8; }
    QString downloadAccessibleName() const;
    QString uploadAccessibleName() const;
    QString chartAccessibleName() const;

    const ChartData &chart() const { return m_chart; }
    // The newest points carry dots while the tunnel is up.
    bool chartDots() const { return m_dots; }

Q_SIGNALS:
    void contextChanged();
    void ratesChanged();
    void chartChanged();

private:
    const CurrentRates &rates() const;
    void chartInputChanged(const SpeedChart &input);

    QPointer<ScreenContext> m_context;
    std::optional<Selection<CurrentRates>> m_rates;
    std::optional<Selection<SpeedChart>> m_chartInput;
    ChartData m_chart = chartData({});
    bool m_dots = false;
};

} // namespace brimlo
