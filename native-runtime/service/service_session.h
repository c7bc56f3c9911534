#pragma once
// Everything one runtime process knows about its client: who it is (initialize), what it
// prefers, the tunnel, round-trip results, authorization and the ECH configuration; and the
// replies of every command built from that.

#include "protocol/client_preferences.h"
#include "protocol/client_version.h"
#include "protocol/json_text.h"
#include "capture/system_proxy_capture.h"
#include "dataplane/data_plane.h"
#include "service/authorization_server.h"
#include "service/capture_keeper_client.h"
#include "service/local_proxy_plan.h"
#include "service/ech_config.h"
#include "service/service_nodes.h"
#include "service/rtt_prober.h"
#include "service/service_profile.h"
#include "service/tunnel_controller.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brimlo::runtime_service {

struct SessionOptions {
    // May this process open a TUN device (an elevated service, or running as root)?
    bool tunAllowed = false;
    // The capture mode before any setCaptureMode: "tun" for the elevated service, which the
    // client starts only for TUN, "system_proxy" otherwise.
    QString initialCaptureMode = QStringLiteral("system_proxy");
    // The user's own runtime; the elevated service never reads, restores or changes the user's
    // desktop settings or their journal (it would trust a folder the user controls).
    bool ownsUserDesktop = true;
    // The channel to the privileged keeper of TUN capture (capture_keeper.h); -1 without one.
    int captureKeeper = -1;
};

class ServiceSession : public QObject {
    Q_OBJECT
public:
    ServiceSession(ServiceProfile profile, SessionOptions options, QObject *parent = nullptr);
    ~ServiceSession() override;

    // Puts the system proxy settings back and closes the local proxies (exit, SIGTERM, SIGINT).
    void shutDown();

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
    // After a change of preferences (the routing mode decides the direct ranges): brings the TUN
    // capture's routing in line (nothing when not capturing or nothing changed).
    QCoro::Task<void> followCapturePlan();

    // The data plane's way out through the service for the route connect chose: a tunnel
    // through the entry node to the landing host. Its route failures reach this session's
    // thread and show as the status's `last_error` until the next connect. None when the route
    // has no usable node (a node the profile gives without credentials).
    std::unique_ptr<Outbound> makeRouteOutbound(asio::io_context &io, std::shared_ptr<NameResolver> resolver,
                                                const OutboundSocketOptions &sockets);
    const ServiceNodes &nodes() const { return m_nodes; }
    // Where the local proxies listen while connected (both 0 otherwise).
    ProxyPorts localProxyPorts() const { return m_dataPlane.running() ? m_dataPlane.ports() : ProxyPorts{}; }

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
    void openLocalProxies();
    void closeLocalProxies();
    // TUN capture: the keeper's device and routing, and the engine on the data plane. Throws
    // CommandError; on failure nothing of it stays.
    QCoro::Task<void> startTunCapture();
    QCoro::Task<void> stopTunCapture();
    // The data plane's settings for these preferences, with what has been carried so far.
    DataPlaneSettings dataPlaneSettingsFor(const ClientPreferences &preferences) const;
    void applyPlanLimit();
    std::uint64_t carriedRoutedBytes(bool uplink) const;

    ServiceProfile m_profile;
    SessionOptions m_options;
    QString m_captureMode;
    std::optional<ClientInfo> m_client;
    ClientPreferences m_preferences;
    std::optional<EchConfig> m_echConfig;
    // Shared by the data plane and the built-in nodes.
    std::shared_ptr<HostNetworks> m_hosts;
    // How every socket the runtime opens outward is prepared (the mark that TUN capture needs).
    OutboundSocketOptions m_outboundSockets;

    ServiceNodes m_nodes;
    std::vector<std::optional<ProbeTarget>> m_entryTargets;
    RttProber *m_prober = nullptr;
    TunnelController m_tunnel;
    QString m_tunnelEntryNode;
    std::optional<tunnel::TunnelRoute> m_route;
    QString m_routeError;
    AuthorizationServer m_authorization;
    DataPlane m_dataPlane;
    SystemProxyCapture m_systemProxy;
    CaptureKeeperClient m_keeper;
    bool m_tunCapturing = false;
    tun::RoutingPlan m_tunPlan; // in place while capturing
    // What the route carried in earlier connections of this process.
    std::uint64_t m_carriedUplinkBefore = 0;
    std::uint64_t m_carriedDownlinkBefore = 0;

    std::uint64_t m_bootstrapRevision = 1;
    std::uint64_t m_deliveredRevision = 0;
    QElapsedTimer m_bootstrapChangedAt;
};

} // namespace brimlo::runtime_service
