/*
 * Keeps the home page in step with the app state through four store selections, created when a
 * context with a controller is set. Panel and unconfirmed-disconnect changes rebuild the cached
 * button, status and route-tile figures in panelUpdated. Duration changes only refresh the detail
 * line, and issue changes become queued notices. The power button reads the cached m_button rather
 * than a fresh panel, so panelUpdated must have run since the last panel change.
 */
#include "screens/home/home_view_model.h"

#include "copy/client_copy.h"
#include "copy/operation_issues.h"

namespace brimlo {

// Fills the cached figures from the panel seen with no selection, so properties read before any
// context are consistent.
HomeViewModel::HomeViewModel(QObject *parent) : QObject(parent) { panelUpdated(); }

void HomeViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    // Resets every selection first; a null context or one without a controller leaves all four
    // empty, so the getters fall back to their defaults.
    m_disconnectUnconfirmed.reset();
    m_issue.reset();
    m_duration.reset();
    m_panel.reset();
    m_context = context;
    m_controller = context ? context->sharedController() : nullptr;
    if (m_controller) {
        const AppStateStore &store = m_controller->store();
        m_panel.emplace(store, &selectConnectionPanel, [this](const ConnectionPanel &) { panelUpdated(); });
        m_duration.emplace(store, &selectConnectionDuration, [this](qint64) { Q_EMIT detailChanged(); });
        m_issue.emplace(store, &selectVisibleIssue,
                        [this](const std::optional<ClientIssue> &issue) { issueChanged(issue); });
        // True only when a shutdown issue exists and it is a quit-network issue. Its change
        // redraws both the panel and the detail line, because the status and the detail each read
        // it.
        m_disconnectUnconfirmed.emplace(
            store,
            [](const AppState &state) {
                const std::optional<ClientIssue> issue = state.shutdownIssue();
                return issue && isQuitNetworkIssue(*issue);
            },
            [this](bool) {
                panelUpdated();
                Q_EMIT detailChanged();
            });
    }
    // Emitted even when nothing was selected, so the page rereads every property against the new
    // context.
    Q_EMIT contextChanged();
    panelUpdated();
    Q_EMIT detailChanged();
}

bool HomeViewModel::disconnectUnconfirmed() const { return selectedOrDefault(m_disconnectUnconfirmed); }

const ConnectionPanel &HomeViewModel::panel() const {
    return selectedOrDefault(m_panel);
}

void HomeViewModel::panelUpdated() {
    const ConnectionPanel &panel = this->panel();
    // The phase is compared before m_shownPhase is overwritten. Only a phase change re-announces
    // the detail line, because duration changes have their own callback.
    const bool phaseChanged = panel.phase != m_shownPhase;
    m_shownPhase = panel.phase;
    m_button = powerButtonState(panel.phase, panel.canToggleConnection);
    m_status = connectionStatusLine(panel.phase, disconnectUnconfirmed());
    m_entryRtt = routeTileEntryRtt(panel.currentEntryNode, panel.entryNodesListed);
    m_load = landingLoad(panel.selectedHost);
    Q_EMIT panelChanged();
    if (phaseChanged)
        Q_EMIT detailChanged();
}

QString HomeViewModel::detailText() const {
    // With no duration selection the detail uses 0 seconds.
    return connectionDetailLine(panel().phase, m_duration ? m_duration->value() : 0, disconnectUnconfirmed());
}

QString HomeViewModel::entryName() const {
    const auto &node = panel().currentEntryNode;
    return node ? node->name : ClientCopy::text(u"entry_node_empty");
}

QString HomeViewModel::landingName() const {
    const auto &host = panel().selectedHost;
    return host ? host->name : ClientCopy::text(u"landing_node_empty");
}

QString HomeViewModel::routeAccessibleName() const {
    return ClientCopy::text(u"route_current_a11y", {{QStringLiteral("entry_node"), entryName()},
                                                    {QStringLiteral("landing_node"), landingName()},
                                                    {QStringLiteral("load"), m_load.text}});
}

void HomeViewModel::setTopMost(bool topMost) {
    if (topMost == m_topMost)
        return;
    m_topMost = topMost;
    Q_EMIT topMostChanged();
}

void HomeViewModel::activatePowerButton() {
    // Ignored while the cached button is disabled (a transition runs or toggling is not allowed)
    // or when there is no controller.
    if (!m_button.enabled || !m_controller)
        return;
    // The controller keeps itself alive for the length of the request.
    if (m_button.on)
        m_controller->disconnect();
    else
        m_controller->connect();
}

void HomeViewModel::requestRouteSelection() {
    if (!busy())
        Q_EMIT routeSelectionRequested();
}

void HomeViewModel::requestPerAppPage() {
    if (!busy())
        Q_EMIT perAppPageRequested();
}

void HomeViewModel::issueChanged(const std::optional<ClientIssue> &issue) {
    // The selection reports only an issue that differs from the previous one. Route issues
    // belong to the route selection.
    if (!issue || issue->scope() == ClientIssueScope::route)
        return;
    // After the current frame, and only while the page still exists: a page pushed over the
    // home page shows its own preferences issue.
    QMetaObject::invokeMethod(
        this,
        [this, shown = *issue] {
            // m_topMost is checked when the queued call runs, not when the issue arrived, so a
            // page pushed in between suppresses the preferences notice.
            if (shown.scope() == ClientIssueScope::preferences && !m_topMost)
                return;
            Q_EMIT notice(shown.title(), shown.recovery());
        },
        Qt::QueuedConnection);
}

} // namespace brimlo

#include "moc_home_view_model.cpp"
