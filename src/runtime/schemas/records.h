#pragma once
// The validated forms of runtime replies. They are plain values: copies share their
// (implicitly shared) lists, nothing mutates a record after its parser returned it, and
// equality is by value so the controller can skip updates when a reply repeats itself.

#include "protocol/client_preferences.h"
#include "protocol/client_version.h"
#include "runtime/schemas/enums.h"
#include "protocol/json_fwd.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <compare>
#include <memory>
#include <optional>

namespace brimlo {

// A raw JSON object kept unparsed (persistent); shared, never modified.
using SharedJson = std::shared_ptr<const Json>;

struct TrafficSample {
    QDateTime sampledAt; // UTC
    qint64 uploadSpeed = 0;   // bytes per second
    qint64 downloadSpeed = 0; // bytes per second

    bool operator==(const TrafficSample &) const = default;
};

struct ConnectionStatus {
    ConnectionPhase phase = ConnectionPhase::disconnected;
    std::optional<QDateTime> sampledAt; // UTC
    qint64 activeConnections = 0;
    qint64 memoryUsedBytes = 0;
    qint64 uptimeSeconds = 0;
    qint64 uplinkBytes = 0;
    qint64 downlinkBytes = 0;
    qint64 uploadSpeed = 0;   // bytes per second
    qint64 downloadSpeed = 0; // bytes per second
    QString lastError;

    bool operator==(const ConnectionStatus &) const = default;
};

// At most 60 samples, strictly increasing in time, none older than 60 s before the newest.
// Built only by mergeTrafficHistory; an unchanged history stays the same object.
class TrafficHistory {
public:
    static constexpr qsizetype capacity = 60;
    static constexpr qint64 windowMs = 60000;

    TrafficHistory(); // the shared empty history
    static TrafficHistory empty();

    const QList<TrafficSample> &samples() const { return *m_samples; }
    qsizetype size() const { return m_samples->size(); }
    bool isEmpty() const { return m_samples->isEmpty(); }
    bool isSameObject(const TrafficHistory &other) const { return m_samples == other.m_samples; }

    bool operator==(const TrafficHistory &other) const {
        return isSameObject(other) || *m_samples == *other.m_samples;
    }

private:
    explicit TrafficHistory(QList<TrafficSample> samples);
    friend TrafficHistory mergeTrafficHistory(const TrafficHistory &current, const ConnectionStatus &status,
                                              const std::optional<QList<TrafficSample>> &replyHistory);

    std::shared_ptr<const QList<TrafficSample>> m_samples;
};

struct AccessState {
    ClientAccessPhase phase = ClientAccessPhase::unknown;
    QString authorizationUrl;
    int retryAfterSeconds = 5;

    bool operator==(const AccessState &) const = default;
};

struct UpdateInfo {
    ClientUpdateLevel level = ClientUpdateLevel::checking;
    QString currentVersion;
    QString latestVersion;
    QString minimumVersion;
    QString releaseNotes;
    QString downloadUrl;

    bool operator==(const UpdateInfo &) const = default;
};

struct EdgeNode {
    QString name;
    std::optional<int> tcpRttMs;
    bool tcpRttTested = false;

    bool operator==(const EdgeNode &) const = default;
};

struct Host {
    QString name;
    QString slug;
    bool online = false;
    double loadPercent = 0;

    bool operator==(const Host &) const = default;
};

struct TrafficUsage {
    qint64 uplinkBytes = 0;
    qint64 downlinkBytes = 0;
    qint64 speedBps = 0;
    std::optional<QDateTime> resetsAt; // absent only in the empty configuration

    bool operator==(const TrafficUsage &) const = default;
};

// Hosts and entry nodes in reply order with their lookup maps. Default-constructed it is the
// empty configuration that stands for a bootstrap without runtime section.
class RuntimeConfiguration {
public:
    RuntimeConfiguration() = default;
    RuntimeConfiguration(QList<Host> hosts, QList<EdgeNode> entryNodes, QString activeEntryNode, TrafficUsage traffic);

    const QList<Host> &hosts() const { return m_hosts; }
    const QHash<QString, Host> &hostsBySlug() const { return m_hostsBySlug; }
    const QList<EdgeNode> &entryNodes() const { return m_entryNodes; }
    const QHash<QString, EdgeNode> &entryNodesByName() const { return m_entryNodesByName; }
    const QString &activeEntryNode() const { return m_activeEntryNode; }
    const TrafficUsage &traffic() const { return m_traffic; }

    // The maps follow from the lists, so they take no part in equality.
    bool operator==(const RuntimeConfiguration &other) const {
        return m_hosts == other.m_hosts && m_entryNodes == other.m_entryNodes &&
               m_activeEntryNode == other.m_activeEntryNode && m_traffic == other.m_traffic;
    }

private:
    QList<Host> m_hosts;
    QHash<QString, Host> m_hostsBySlug;
    QList<EdgeNode> m_entryNodes;
    QHash<QString, EdgeNode> m_entryNodesByName;
    QString m_activeEntryNode;
    TrafficUsage m_traffic;
};

// A bootstrap as the session decoded it for the installed client.
struct Bootstrap {
    UpdateInfo update;
    AccessState access;
    RuntimeConfiguration configuration;

    // The client may not go on: an update is required or the device awaits authorization.
    bool gates() const {
        return update.level == ClientUpdateLevel::required || access.phase == ClientAccessPhase::authorizationRequired;
    }

    bool operator==(const Bootstrap &) const = default;
};

struct RuntimeResponse {
    ConnectionStatus status;
    std::optional<QList<TrafficSample>> trafficHistory;
    std::optional<Bootstrap> bootstrap; // none when the reply had none
    std::optional<ClientPreferences> preferences;
    SharedJson persistent; // null when the reply had none

    bool operator==(const RuntimeResponse &other) const;
};

struct InstalledApplication {
    QString packageName;
    QString name;
    bool isSystem = false;
    std::optional<QByteArray> iconPng;
    QString searchKey; // lower-cased name, a line feed, lower-cased package name

    static QString searchKeyFor(const QString &name, const QString &packageName) {
        return name.toLower() + QLatin1Char('\n') + packageName.toLower();
    }

    bool operator==(const InstalledApplication &other) const {
        return packageName == other.packageName && name == other.name && isSystem == other.isSystem &&
               iconPng == other.iconPng;
    }
};

} // namespace brimlo
