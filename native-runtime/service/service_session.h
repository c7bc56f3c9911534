#pragma once
// Everything one runtime process knows about its client: who it is (initialize), what it
// prefers, the tunnel, round-trip results, authorization and the ECH configuration; and the
// replies of every command built from that.

#include "protocol/client_preferences.h"
#include "protocol/client_version.h"
#include "protocol/json_text.h"
#include "service/authorization_server.h"
#include "service/ech_config.h"
#include "service/entry_node_listeners.h"
#include "service/rtt_prober.h"
#include "service/service_profile.h"
#include "service/tunnel_controller.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace brimlo::runtime_service {

struct SessionOptions {
    // May this process open a TUN device (an elevated service, or running as root)?
    bool tunAllowed = false;
    // The capture mode before any setCaptureMode: "tun" for the elevated service, which the
    // client starts only for TUN, "system_proxy" otherwise.
    QString initialCaptureMode = QStringLiteral("system_proxy");
};

class ServiceSession : public QObject {
    Q_OBJECT
public:
    ServiceSession(ServiceProfile profile, SessionOptions options, QObject *parent = nullptr);

    bool isInitialized() const { return m_client.has_value(); }
    const ServiceProfile &profile() const { return m_profile; }

    // Each command's result; a refusal throws CommandError.
    Json initialize(const Json &params);
    Json status();
    Json connectionStatus();
    Json sync();
    Json refreshAccess();
    QCoro::Task<Json> connect();
    QCoro::Task<Json> stop();
    Json setPreferences(const Json &params);
    Json setCaptureMode(const Json &params);
    Json listInstalledApps();

private:
    struct ClientInfo {
        QString clientId;
        QString platform;
        ClientVersion version;
        QByteArray devicePrivateSeed; // kept for talking to the service on the device's behalf
        QString runtimeCacheDirectory;
    };

    enum ReplyPart : unsigned { WithHistory = 1, WithBootstrap = 2, WithPreferences = 4, WithPersistent = 8 };

    Json reply(unsigned parts);
    Json connectionJson() const;
    Json bootstrapJson();
    const EchConfig &currentEchConfig();

    bool accessGranted() const;
    bool updateRequired() const;
    QString activeEntryNode() const;
    QString chooseEntryNode() const;
    QString chooseDefaultHost() const;
    bool hasEntryNode(const QString &name) const;
    const HostProfile *findHost(const QString &slug) const;
    void noteBootstrapChanged();

    ServiceProfile m_profile;
    SessionOptions m_options;
    QString m_captureMode;
    std::optional<ClientInfo> m_client;
    ClientPreferences m_preferences;
    std::optional<EchConfig> m_echConfig;

    EntryNodeListeners m_listeners;
    std::vector<std::optional<ProbeTarget>> m_entryTargets;
    RttProber *m_prober = nullptr;
    TunnelController m_tunnel;
    QString m_tunnelEntryNode;
    AuthorizationServer m_authorization;

    std::uint64_t m_bootstrapRevision = 1;
    std::uint64_t m_deliveredRevision = 0;
    QElapsedTimer m_bootstrapChangedAt;
};

} // namespace brimlo::runtime_service
