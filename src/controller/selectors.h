#pragma once
// The slices of AppState that each reader watches. Every record compares member by member,
// so a reader rebuilds only when one of its own values changed.

#include "controller/app_state.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace brimlo {

// The root page's choice of page and overlay.
struct RootGate {
    bool accessRequired = false;
    bool booting = true; // start-up phase metadata or runtime
    bool accessKnown = false;
    std::optional<ClientIssue> visibleIssue;
    std::optional<ClientIssue> shutdownIssue;
    StartupPhase startupPhase = StartupPhase::metadata;
    bool updateRequired = false;
    bool operator==(const RootGate &) const = default;
};
RootGate selectRootGate(const AppState &state);
// "boot", "update", "failure", "access" or "home": the first rule that holds, in that order.
QString rootPageKey(const RootGate &gate);

// The home page's issue notices.
std::optional<ClientIssue> selectVisibleIssue(const AppState &state);

struct ConnectionPanel {
    bool canToggleConnection = false;
    bool isBusy = false;
    std::optional<EdgeNode> currentEntryNode;
    std::optional<Host> selectedHost;
    ConnectionPhase phase = ConnectionPhase::disconnected;
    bool entryNodesListed = false; // the configuration lists at least one entry node
    bool operator==(const ConnectionPanel &) const = default;
};
ConnectionPanel selectConnectionPanel(const AppState &state);

// Seconds protected: the uptime while connected, else 0.
qint64 selectConnectionDuration(const AppState &state);

struct SpeedPanel {
    std::optional<QDateTime> sampledAt;
    qint64 uploadBitsPerSecond = 0;
    qint64 downloadBitsPerSecond = 0;
    bool operator==(const SpeedPanel &) const = default;
};
SpeedPanel selectSpeedPanel(const AppState &state);

struct SpeedChart {
    ConnectionStatus connection;
    TrafficHistory trafficHistory;
    bool operator==(const SpeedChart &other) const {
        return connection == other.connection && trafficHistory.isSameObject(other.trafficHistory);
    }
};
SpeedChart selectSpeedChart(const AppState &state);

TrafficUsage selectTrafficPanel(const AppState &state);

struct RouteSheet {
    QString activeEntryNode; // only while connected or disconnecting
    bool isBusy = false;
    RuntimeConfiguration runtimeConfiguration;
    bool operator==(const RouteSheet &) const = default;
};
RouteSheet selectRouteSheet(const AppState &state);

struct RoutingControl {
    bool isBusy = false;
    RoutingMode routingMode = RoutingMode::smart;
    AppOperation operation = AppOperation::idle;
    bool operator==(const RoutingControl &) const = default;
};
RoutingControl selectRoutingControl(const AppState &state);

struct CaptureControl {
    bool isBusy = false;
    CaptureMode captureMode = CaptureMode::systemProxy;
    AppOperation operation = AppOperation::idle;
    bool operator==(const CaptureControl &) const = default;
};
CaptureControl selectCaptureControl(const AppState &state);

struct LanSharingRow {
    bool isBusy = false;
    bool lanSharingEnabled = false;
    bool operator==(const LanSharingRow &) const = default;
};
LanSharingRow selectLanSharingRow(const AppState &state);

struct PerAppSummary {
    qsizetype allowedCount = 0;
    qsizetype disallowedCount = 0;
    bool isBusy = false;
    AppOperation operation = AppOperation::idle;
    PerAppMode mode = PerAppMode::global;
    bool operator==(const PerAppSummary &) const = default;
};
PerAppSummary selectPerAppSummary(const AppState &state);

struct PerAppScreen {
    QList<InstalledApplication> installedApps;
    bool isBusy = false;
    // The issue while the list failed to load and the issue belongs to preferences.
    std::optional<ClientIssue> loadIssue;
    InstalledAppsLoadState loadState = InstalledAppsLoadState::idle;
    AppOperation operation = AppOperation::idle;
    bool operator==(const PerAppScreen &) const = default;
};
PerAppScreen selectPerAppScreen(const AppState &state);

struct AccessPage {
    QString authorizationUrl;
    bool hasAuthorizationLink = false;
    std::optional<ClientIssue> visibleIssue;
    bool operator==(const AccessPage &) const = default;
};
AccessPage selectAccessPage(const AppState &state);

struct UpdatePages {
    std::optional<ClientIssue> visibleIssue;
    UpdateInfo update;
    bool operator==(const UpdatePages &) const = default;
};
UpdatePages selectUpdatePages(const AppState &state);

struct TraySelection {
    bool canToggleConnection = false;
    ConnectionPhase phase = ConnectionPhase::disconnected;
    QString hostName; // "-" when no host is selected
    ClientUpdateLevel updateLevel = ClientUpdateLevel::checking;
    QString latestVersion;
    bool operator==(const TraySelection &) const = default;
};
TraySelection selectTray(const AppState &state);

} // namespace brimlo
