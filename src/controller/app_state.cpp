/*
 * Applies an AppStateChange to the shared, read-only AppStateData and computes the predicates that
 * decide what the client may offer. copyWith copies the data, folds each given field in through
 * take, settles the issue on its own, and allocates a new shared object only when something
 * differs. When nothing differs it returns the same AppState, so isSameObject lets the store skip
 * publication. The derived values build on each other: selectedHost and currentEntryNode feed
 * routeUsable, which feeds canConnect.
 */
#include "controller/app_state.h"

#include "copy/error_classification.h"

namespace brimlo {

namespace {

// Takes the new value when one is given and it differs; reports whether the field changed.
template <typename T> bool take(T &field, const std::optional<T> &value) {
    // An empty optional and an equal value both count as no change; equality uses T's operator==,
    // so each field type must compare by value.
    if (!value || *value == field)
        return false;
    field = *value;
    return true;
}

} // namespace

// Each default AppState allocates its own default data, so two default-built states are never the
// same object.
AppState::AppState() : m_data(std::make_shared<const AppStateData>()) {}

AppState AppState::copyWith(const AppStateChange &change) const {
    // The whole data is copied up front; when nothing changed, the copy is dropped.
    AppStateData next = *m_data;
    bool changed = false;
    changed |= take(next.startupPhase, change.m_startupPhase);
    changed |= take(next.operation, change.m_operation);
    changed |= take(next.connection, change.m_connection);
    // The merge hands back the same history when nothing changed, so identity is the test.
    if (change.m_trafficHistory && !change.m_trafficHistory->isSameObject(next.trafficHistory)) {
        next.trafficHistory = *change.m_trafficHistory;
        changed = true;
    }
    changed |= take(next.preferences, change.m_preferences);
    changed |= take(next.captureMode, change.m_captureMode);
    changed |= take(next.access, change.m_access);
    changed |= take(next.runtimeConfiguration, change.m_runtimeConfiguration);
    changed |= take(next.installedApps, change.m_installedApps);
    changed |= take(next.installedAppsLoadState, change.m_installedAppsLoadState);
    changed |= take(next.update, change.m_update);
    changed |= take(next.forcedDisconnectPending, change.m_forcedDisconnectPending);

    // A given issue wins over clearIssue, which wins over keeping the current one:
    // issue(x).clearIssue() sets x, and clearIssue() alone sets none.
    std::optional<ClientIssue> issue = change.m_issue        ? change.m_issue
                                       : change.m_clearIssue ? std::nullopt
                                                             : next.issue;
    if (issue != next.issue) {
        next.issue = std::move(issue);
        changed = true;
    }
    // Returning *this keeps the same data pointer, which AppStateStore::publish treats as nothing
    // to publish.
    if (!changed)
        return *this;
    return AppState(std::make_shared<const AppStateData>(std::move(next)));
}

bool AppState::isBusy() const {
    // Busy while the connection is moving between phases or while any operation other than idle
    // runs.
    const ConnectionPhase phase = connection().phase;
    return phase == ConnectionPhase::connecting || phase == ConnectionPhase::disconnecting ||
           operation() != AppOperation::idle;
}

bool AppState::accessRequired() const { return access().phase == ClientAccessPhase::authorizationRequired; }

bool AppState::updateRequired() const { return update().level == ClientUpdateLevel::required; }

// A preferred slug that the configuration no longer lists gives no host.
std::optional<Host> AppState::selectedHost() const {
    const auto &hosts = runtimeConfiguration().hostsBySlug();
    const auto found = hosts.constFind(preferences().hostSlug);
    if (found == hosts.constEnd())
        return std::nullopt;
    return *found;
}

// The entry node the runtime reports as active comes first; if that name is not listed, the
// preferred one is tried, and only when neither resolves is the result empty.
std::optional<EdgeNode> AppState::currentEntryNode() const {
    const auto &nodes = runtimeConfiguration().entryNodesByName();
    auto found = nodes.constFind(runtimeConfiguration().activeEntryNode());
    if (found == nodes.constEnd())
        found = nodes.constFind(preferences().entryNode);
    if (found == nodes.constEnd())
        return std::nullopt;
    return *found;
}

bool AppState::routeUsable() const {
    const std::optional<Host> host = selectedHost();
    if (!host || !host->online)
        return false;
    // A configuration with no entry nodes needs none, so an online selected host is enough;
    // otherwise some entry node must resolve.
    return runtimeConfiguration().entryNodes().isEmpty() || currentEntryNode().has_value();
}

bool AppState::canConnect() const {
    const StartupPhase phase = startupPhase();
    // The failed start-up phase still allows connecting; each gate (forced disconnect, access,
    // update) and a fully settled disconnected phase must also hold.
    return (phase == StartupPhase::ready || phase == StartupPhase::failed) && !forcedDisconnectPending() &&
           !accessRequired() && !updateRequired() && operation() == AppOperation::idle &&
           connection().phase == ConnectionPhase::disconnected && routeUsable();
}

// The connecting and disconnecting phases are excluded; only a settled connected phase with no
// running operation allows it.
bool AppState::canDisconnect() const {
    return operation() == AppOperation::idle && connection().phase == ConnectionPhase::connected;
}

bool AppState::canToggleConnection() const { return canConnect() || canDisconnect(); }

std::optional<ClientIssue> AppState::visibleIssue() const { return displayedIssue(issue(), connection().lastError); }

// Only an issue scoped to shutdown is returned; any other issue, or none, gives nothing.
std::optional<ClientIssue> AppState::shutdownIssue() const {
    if (issue() && issue()->scope() == ClientIssueScope::shutdown)
        return issue();
    return std::nullopt;
}

} // namespace brimlo
