/*
 * Builds each reader's slice of AppState as a plain value record. A selector reads nothing but the
 * state it is given, so equal states give equal slices and the watching Selection stays quiet.
 */
#include "controller/selectors.h"

namespace brimlo {

RootGate selectRootGate(const AppState &state) {
    RootGate gate;
    gate.accessRequired = state.accessRequired();
    // Booting covers both the metadata and the runtime start-up phases, and any later phase ends
    // it.
    gate.booting = state.startupPhase() == StartupPhase::metadata || state.startupPhase() == StartupPhase::runtime;
    gate.accessKnown = state.access().phase != ClientAccessPhase::unknown;
    gate.visibleIssue = state.visibleIssue();
    gate.shutdownIssue = state.shutdownIssue();
    gate.startupPhase = state.startupPhase();
    gate.updateRequired = state.updateRequired();
    return gate;
}

// The order of these checks sets priority: booting outranks a required update, which outranks
// unknown access. A state that is booting with updateRequired set still shows "boot", and
// accessRequired counts only once access is known.
QString rootPageKey(const RootGate &gate) {
    if (gate.booting)
        return QStringLiteral("boot");
    if (gate.updateRequired)
        return QStringLiteral("update");
    if (!gate.accessKnown)
        return QStringLiteral("failure");
    if (gate.accessRequired)
        return QStringLiteral("access");
    return QStringLiteral("home");
}

std::optional<ClientIssue> selectVisibleIssue(const AppState &state) { return state.visibleIssue(); }

ConnectionPanel selectConnectionPanel(const AppState &state) {
    return ConnectionPanel{state.canToggleConnection(), state.isBusy(), state.currentEntryNode(), state.selectedHost(),
                           state.connection().phase, !state.runtimeConfiguration().entryNodes().isEmpty()};
}

qint64 selectConnectionDuration(const AppState &state) {
    // In any phase other than connected this reads 0, so the uptime is not shown while connecting
    // or disconnecting.
    return state.connection().phase == ConnectionPhase::connected ? state.connection().uptimeSeconds : 0;
}

SpeedPanel selectSpeedPanel(const AppState &state) {
    const ConnectionStatus &status = state.connection();
    // The status speeds times 8 fill the bits-per-second fields, so 125000 becomes 1000000.
    return SpeedPanel{status.sampledAt, status.uploadSpeed * 8, status.downloadSpeed * 8};
}

// SpeedChart compares its history with isSameObject rather than by value, so its equality depends
// on that check, not on the history's contents.
SpeedChart selectSpeedChart(const AppState &state) { return SpeedChart{state.connection(), state.trafficHistory()}; }

TrafficUsage selectTrafficPanel(const AppState &state) { return state.runtimeConfiguration().traffic(); }

RouteSheet selectRouteSheet(const AppState &state) {
    const ConnectionPhase phase = state.connection().phase;
    // The active entry node appears only while connected or disconnecting; in every other phase
    // the field is empty, whatever the configuration holds.
    const bool showsActive = phase == ConnectionPhase::connected || phase == ConnectionPhase::disconnecting;
    return RouteSheet{showsActive ? state.runtimeConfiguration().activeEntryNode() : QString(), state.isBusy(),
                      state.runtimeConfiguration()};
}

RoutingControl selectRoutingControl(const AppState &state) {
    return RoutingControl{state.isBusy(), state.preferences().routingMode, state.operation()};
}

CaptureControl selectCaptureControl(const AppState &state) {
    return CaptureControl{state.isBusy(), state.captureMode(), state.operation()};
}

LanSharingRow selectLanSharingRow(const AppState &state) {
    return LanSharingRow{state.isBusy(), state.preferences().lanSharingEnabled};
}

PerAppSummary selectPerAppSummary(const AppState &state) {
    const PerAppRules &rules = state.preferences().perApp;
    // Only the sizes of the allowed and disallowed lists are kept, so swapping one listed app for
    // another leaves this slice equal.
    return PerAppSummary{rules.allowed.size(), rules.disallowed.size(), state.isBusy(), state.operation(), rules.mode};
}

PerAppScreen selectPerAppScreen(const AppState &state) {
    std::optional<ClientIssue> loadIssue;
    // The shared issue counts as a load issue only while loading has failed and the issue is
    // scoped to preferences; in any other case loadIssue stays empty.
    if (state.installedAppsLoadState() == InstalledAppsLoadState::failed && state.issue() &&
        state.issue()->scope() == ClientIssueScope::preferences)
        loadIssue = state.issue();
    return PerAppScreen{state.installedApps(), state.isBusy(), loadIssue, state.installedAppsLoadState(),
                        state.operation()};
}

AccessPage selectAccessPage(const AppState &state) {
    const QString &link = state.access().authorizationUrl;
    // An empty URL means there is no link to offer.
    return AccessPage{link, !link.isEmpty(), state.visibleIssue()};
}

UpdatePages selectUpdatePages(const AppState &state) { return UpdatePages{state.visibleIssue(), state.update()}; }

TraySelection selectTray(const AppState &state) {
    const std::optional<Host> host = state.selectedHost();
    // With no selected host, the tray shows "-" as the host name.
    return TraySelection{state.canToggleConnection(), state.connection().phase, host ? host->name : QStringLiteral("-"),
                         state.update().level, state.update().latestVersion};
}

} // namespace brimlo
