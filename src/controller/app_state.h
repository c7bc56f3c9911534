/*
 * Keeps the client state as an immutable AppState over one shared const AppStateData, with
 * AppStateChange as a builder of optional replacements that copyWith applies. Readers get
 * references into the shared data, and those stay valid while any AppState holds it. No change
 * mutates data in place, so holders of an older AppState keep seeing its values.
 */
#pragma once
// The whole visible state of the client in one immutable value. A change makes a new value
// through copyWith; a change that changes nothing gives back the same object, so publishing
// it notifies nobody.

#include "controller/app_enums.h"
#include "copy/client_issue.h"
#include "platform/capture_mode.h"
#include "runtime/schemas/records.h"

#include <QList>

#include <memory>
#include <optional>

namespace brimlo {

// Reached only through a shared_ptr to const, so published data is never modified; these defaults
// are what a default AppState starts with.
struct AppStateData {
    StartupPhase startupPhase = StartupPhase::metadata;
    AppOperation operation = AppOperation::idle;
    ConnectionStatus connection;
    // copyWith compares this field by object identity (isSameObject), not by value like the
    // others.
    TrafficHistory trafficHistory;
    ClientPreferences preferences;
    CaptureMode captureMode = CaptureMode::systemProxy;
    AccessState access;
    RuntimeConfiguration runtimeConfiguration;
    QList<InstalledApplication> installedApps;
    InstalledAppsLoadState installedAppsLoadState = InstalledAppsLoadState::idle;
    UpdateInfo update;
    bool forcedDisconnectPending = false;
    // Changed only through the issue/clearIssue pair, not through take.
    std::optional<ClientIssue> issue;
};

// One copy, built by chaining: AppStateChange().startupPhase(ready).clearIssue(). Every field
// left empty keeps its value. The issue becomes the given one when there is one, else none
// when clearIssue is set, else stays.
class AppStateChange {
public:
    // Each setter overwrites any earlier value in the chain, so the last call wins; passing
    // nullopt turns the field back to "keep".
    AppStateChange &startupPhase(std::optional<StartupPhase> value) {
        m_startupPhase = value;
        return *this;
    }
    AppStateChange &operation(std::optional<AppOperation> value) {
        m_operation = value;
        return *this;
    }
    AppStateChange &connection(std::optional<ConnectionStatus> value) {
        m_connection = std::move(value);
        return *this;
    }
    AppStateChange &trafficHistory(std::optional<TrafficHistory> value) {
        m_trafficHistory = std::move(value);
        return *this;
    }
    AppStateChange &preferences(std::optional<ClientPreferences> value) {
        m_preferences = std::move(value);
        return *this;
    }
    AppStateChange &captureMode(std::optional<CaptureMode> value) {
        m_captureMode = value;
        return *this;
    }
    AppStateChange &access(std::optional<AccessState> value) {
        m_access = std::move(value);
        return *this;
    }
    AppStateChange &runtimeConfiguration(std::optional<RuntimeConfiguration> value) {
        m_runtimeConfiguration = std::move(value);
        return *this;
    }
    AppStateChange &installedApps(std::optional<QList<InstalledApplication>> value) {
        m_installedApps = std::move(value);
        return *this;
    }
    AppStateChange &installedAppsLoadState(std::optional<InstalledAppsLoadState> value) {
        m_installedAppsLoadState = value;
        return *this;
    }
    AppStateChange &update(std::optional<UpdateInfo> value) {
        m_update = std::move(value);
        return *this;
    }
    AppStateChange &forcedDisconnectPending(std::optional<bool> value) {
        m_forcedDisconnectPending = value;
        return *this;
    }
    // Passing nullopt does not clear the issue; only clearIssue does, and a non-empty issue
    // overrides clearIssue.
    AppStateChange &issue(std::optional<ClientIssue> value) {
        m_issue = std::move(value);
        return *this;
    }
    // clearIssue(false) undoes an earlier clearIssue() in the same chain.
    AppStateChange &clearIssue(bool clear = true) {
        m_clearIssue = clear;
        return *this;
    }

private:
    // The builder has no getters; only AppState reads the pending fields.
    friend class AppState;
    std::optional<StartupPhase> m_startupPhase;
    std::optional<AppOperation> m_operation;
    std::optional<ConnectionStatus> m_connection;
    std::optional<TrafficHistory> m_trafficHistory;
    std::optional<ClientPreferences> m_preferences;
    std::optional<CaptureMode> m_captureMode;
    std::optional<AccessState> m_access;
    std::optional<RuntimeConfiguration> m_runtimeConfiguration;
    std::optional<QList<InstalledApplication>> m_installedApps;
    std::optional<InstalledAppsLoadState> m_installedAppsLoadState;
    std::optional<UpdateInfo> m_update;
    std::optional<bool> m_forcedDisconnectPending;
    std::optional<ClientIssue> m_issue;
    bool m_clearIssue = false;
};

// Cheap to copy: a copy shares the data pointer, so a state and its copy are the same object.
class AppState {
public:
    // The state before start-up: phase metadata, access unknown, update checking.
    AppState();

    AppState copyWith(const AppStateChange &change) const;
    // This is pointer identity, not value equality: two states with equal fields from separate
    // copyWith calls count as different.
    bool isSameObject(const AppState &other) const { return m_data == other.m_data; }

    StartupPhase startupPhase() const { return m_data->startupPhase; }
    AppOperation operation() const { return m_data->operation; }
    const ConnectionStatus &connection() const { return m_data->connection; }
    const TrafficHistory &trafficHistory() const { return m_data->trafficHistory; }
    const ClientPreferences &preferences() const { return m_data->preferences; }
    CaptureMode captureMode() const { return m_data->captureMode; }
    const AccessState &access() const { return m_data->access; }
    const RuntimeConfiguration &runtimeConfiguration() const { return m_data->runtimeConfiguration; }
    const QList<InstalledApplication> &installedApps() const { return m_data->installedApps; }
    InstalledAppsLoadState installedAppsLoadState() const { return m_data->installedAppsLoadState; }
    const UpdateInfo &update() const { return m_data->update; }
    bool forcedDisconnectPending() const { return m_data->forcedDisconnectPending; }
    const std::optional<ClientIssue> &issue() const { return m_data->issue; }

    // Derived values.
    bool isBusy() const;
    // True only while the access phase is authorizationRequired.
    bool accessRequired() const;
    bool updateRequired() const;
    std::optional<Host> selectedHost() const;
    // The runtime's active entry node, falling back to the preferred one.
    std::optional<EdgeNode> currentEntryNode() const;
    bool routeUsable() const;
    bool canConnect() const;
    bool canDisconnect() const;
    bool canToggleConnection() const;
    // The issue the pages show: never a shutdown issue (the quit dialog shows those).
    std::optional<ClientIssue> visibleIssue() const;
    std::optional<ClientIssue> shutdownIssue() const;

private:
    // Private, so new data comes only from copyWith or the default constructor.
    explicit AppState(std::shared_ptr<const AppStateData> data) : m_data(std::move(data)) {}

    // Never null: the default constructor and copyWith both supply an object made with
    // make_shared.
    std::shared_ptr<const AppStateData> m_data;
};

} // namespace brimlo
