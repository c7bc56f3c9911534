/*
 * Keeps a Selection of the per-application summary from the current context's store and turns it
 * into the home row's properties; each store change to the summary emits summaryChanged again.
 */
#include "screens/perapp/per_app_summary_view_model.h"

#include "platform/platform_name.h"
#include "screens/perapp/per_app_rules.h"

namespace brimlo {

void PerAppSummaryViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    // Dropped first so no selection on the previous store outlives the switch; without a context,
    // summary() falls back to the default.
    m_summary.reset();
    m_context = context;
    if (context)
        m_summary.emplace(context->controller().store(), &selectPerAppSummary,
                          [this](const PerAppSummary &) { Q_EMIT summaryChanged(); });
    Q_EMIT contextChanged();
    Q_EMIT summaryChanged();
}

bool PerAppSummaryViewModel::available() const {
    return m_context && m_context->controller().platform() == androidPlatform();
}

const PerAppSummary &PerAppSummaryViewModel::summary() const {
    return selectedOrDefault(m_summary);
}

QString PerAppSummaryViewModel::subtitle() const { return perAppSummaryText(summary()); }

} // namespace brimlo

#include "moc_per_app_summary_view_model.cpp"
