/*
 * Connects the kernel panel to the store through two selections made in setContext. The rates
 * selection only forwards ratesChanged. The chart-input selection rebuilds the ChartData and the
 * dots flag, and emits chartChanged only when either differs from what is kept.
 */
#include "screens/traffic/kernel_panel_view_model.h"

#include "copy/client_copy.h"
#include "screens/traffic/traffic_format.h"

namespace brimlo {

namespace {

CurrentRates selectCurrentRates(const AppState &state) {
    return CurrentRates{state.connection().downloadSpeed, state.connection().uploadSpeed};
}

bool tunnelUp(ConnectionPhase phase) {
    // Disconnecting still counts as up, so the dots stay until the phase leaves both states.
    return phase == ConnectionPhase::connected || phase == ConnectionPhase::disconnecting;
}

} // namespace

void KernelPanelViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_rates.reset();
    m_chartInput.reset();
    m_context = context;
    if (context) {
        const AppStateStore &store = context->controller().store();
        m_rates.emplace(store, &selectCurrentRates, [this](const CurrentRates &) { Q_EMIT ratesChanged(); });
        m_chartInput.emplace(store, &selectSpeedChart, [this](const SpeedChart &input) { chartInputChanged(input); });
        // Builds the chart from the current value at once instead of waiting for the next store
        // change.
        chartInputChanged(m_chartInput->value());
    }
    Q_EMIT contextChanged();
    Q_EMIT ratesChanged();
}

const CurrentRates &KernelPanelViewModel::rates() const {
    return selectedOrDefault(m_rates);
}

QString KernelPanelViewModel::downloadAccessibleName() const {
    // Rates arrive in bytes per second and times 8 gives bits, so 1500 B/s becomes 12 000 bps,
    // shown as 12 Kbps.
    return ClientCopy::text(u"traffic_download") + QLatin1Char(' ') + formatBitRate(rates().download * 8);
}

QString KernelPanelViewModel::uploadAccessibleName() const {
    return ClientCopy::text(u"traffic_upload") + QLatin1Char(' ') + formatBitRate(rates().upload * 8);
}

QString KernelPanelViewModel::chartAccessibleName() const {
    return brimlo::chartAccessibleName(rates().download, rates().upload);
}

void KernelPanelViewModel::chartInputChanged(const SpeedChart &input) {
    // The status changes with every poll (its time, memory, connections); the chart only
    // when its points or its dots do.
    ChartData next = chartData(chartSamples(input.trafficHistory, input.connection));
    const bool dots = tunnelUp(input.connection.phase);
    if (next == m_chart && dots == m_dots)
        return;
    m_chart = std::move(next);
    m_dots = dots;
    Q_EMIT chartChanged();
}

} // namespace brimlo

#include "moc_kernel_panel_view_model.cpp"
