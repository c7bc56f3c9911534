/*
 * Rebuilds the usage selection on each context change and re-emits usageChanged, so bound figures
 * read again even when the context is cleared and no selection remains.
 */
#include "screens/traffic/traffic_panel_view_model.h"

namespace brimlo {

void TrafficPanelViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_usage.reset();
    m_context = context;
    if (context)
        m_usage.emplace(context->controller().store(), &selectTrafficPanel,
                        [this](const TrafficUsage &) { Q_EMIT usageChanged(); });
    Q_EMIT contextChanged();
    Q_EMIT usageChanged();
}

const TrafficUsage &TrafficPanelViewModel::usage() const {
    return selectedOrDefault(m_usage);
}

} // namespace brimlo

#include "moc_traffic_panel_view_model.cpp"
