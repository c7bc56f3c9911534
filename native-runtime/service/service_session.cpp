/*
 * Serves the runtime's commands for one client. It checks each command's JSON parameters, keeps
 * the client's identity and preferences, and builds every reply from the tunnel controller, the
 * prober, authorization and the ECH configuration. connect picks an entry node and landing host
 * and builds their route. It then opens the local proxies on the data plane, awaits the tunnel
 * controller, and applies system proxy or TUN capture through the keeper; stop undoes these steps
 * in reverse order. A bootstrap revision counter is bumped by probe results, authorization and
 * entry changes, and it decides when status polls repeat the bootstrap. Routed byte counts are
 * summed across data plane runs, so plan limits and the bootstrap see the process total.
 */
#include "service/service_session.h"
#include "service/tcp_connect_probe.h"

#include "protocol/command_error.h"
#include "protocol/client_platform.h"
#include "protocol/format_violation.h"
#include "protocol/runtime_error_codes.h"
#include "desktop/lan_addresses.h"
#include "service/bootstrap_builder.h"
#include "capture/tun/capture_engine.h"
#include "service/capture_plan.h"
#include "service/tun_input_check.h"

#include "tunnel/tunnel_error.h"
#include "protocol/contract_names.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
// Each round-trip probe to an entry node gives up after 5000 ms; the value goes to the RttProber
// built in the constructor.
constexpr int kRttProbeTimeoutMs = 5000;
// A bootstrap that changed this recently is repeated in status polls, so a poll reply that
// the client discarded (a command overlapped it) does not lose the change.
constexpr qint64 kBootstrapRepeatMs = 3000;
// One hour in milliseconds. An ECH configuration with this much lifetime or less left counts as
// stale: initialize ignores a kept one and currentEchConfig issues a new one.
constexpr std::int64_t kEchRenewMarginMs = 3600000;
// Plenty for a connection that never leaves the machine; a firewall's drop never answers.
constexpr std::chrono::seconds kTunInputCheckLimit{3};

// A container or a kernel without the module: nothing to capture with, whatever the rights.
bool tunDeviceMissing() { return !QFileInfo::exists(QStringLiteral("/dev/net/tun")); }

// Used both before connecting and when the keeper's capture fails while the device is absent, so
// both cases report the same code and stage.
CommandError noTunDevice() {
    return CommandError(QStringLiteral("此系统没有 TUN 设备 (/dev/net/tun)"), RuntimeErrorCode::tunCaptureUnavailable,
                        RuntimeErrorStage::tunDevice);
}

// Every parameter refusal shares the invalidParams code and only the stage differs. It is marked
// noreturn, so callers can use it as a guard with nothing after it.
[[noreturn]] void refuseParams(const QString &message, RuntimeErrorStage stage) {
    throw CommandError(message, RuntimeErrorCode::invalidParams, stage);
}

// The client's preferences, or the codec's complaint as a refusal.
ClientPreferences acceptPreferences(const Json &value) {
    try {
        return readClientPreferences(value);
    } catch (const FormatViolation &violation) {
        // The codec's FormatViolation is rethrown as a CommandError, so callers only ever see
        // CommandError, with the invalidPreferences code and the preferences stage.
        throw CommandError(violation.message(), RuntimeErrorCode::invalidPreferences, RuntimeErrorStage::preferences);
    }
}

// Refuses on the first key that is not in the allowed list, compared as exact bytes. Absent keys
// are not checked here; requireText and the callers handle those.
void requireOnlyKeys(const Json &params, std::initializer_list<const char *> allowed, RuntimeErrorStage stage) {
    for (const auto &item : params.items()) {
        const std::string &key = item.key();
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char *name) { return key == name; }))
            refuseParams(QStringLiteral("参数包含未知字段: ") + fromUtf8(key), stage);
    }
}

// A value counts only if it is a string whose trimmed text is non-empty, so "  " is refused. The
// text returned is the untrimmed original.
QString requireText(const Json &params, const char *key, RuntimeErrorStage stage) {
    const auto it = params.find(key);
    if (it == params.end() || !it->is_string() || fromUtf8(it->get<std::string>()).trimmed().isEmpty())
        refuseParams(QStringLiteral("参数 %1 必须是非空字符串").arg(QLatin1String(key)), stage);
    return fromUtf8(it->get<std::string>());
}

// Wall-clock milliseconds since the epoch, the same scale used for ECH expiresAt and the
// bootstrap's nowMs.
std::int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The profile's exit names, for the built-in landing hosts that answer them.
std::map<std::string, std::string> exitNames(const std::map<std::string, asio::ip::address> &hosts) {
    // Each exit name maps to the text form of its address. It is built both for ServiceNodes and
    // for every TunnelOutbound.
    std::map<std::string, std::string> names;
    for (const auto &[name, address] : hosts)
        names[name] = address.to_string();
    return names;
}
} // namespace

// Members are initialized in their header order, so m_hosts and m_outboundSockets exist before
// m_nodes receives them. The data plane's factory only stores the lambda, and makeRouteOutbound
// runs later, when it sees the m_route that connect set.
ServiceSession::ServiceSession(ServiceProfile profile, SessionOptions options, QObject *parent)
    : QObject(parent), m_profile(std::move(profile)), m_options(std::move(options)),
      m_captureMode(m_options.initialCaptureMode),
      m_hosts(std::make_shared<HostNetworks>([](const std::string &name) { return brimlo::isPhysicalLink(name); })),
      // With a keeper every outward socket is marked, so the capture's rules let it out around the tun.
      m_outboundSockets{m_options.captureKeeper >= 0 ? kCaptureBypassMark : 0u},
      m_nodes(m_profile, exitNames(m_profile.exitHosts), m_hosts, nullptr, m_outboundSockets),
      m_tunnel(m_profile.tunnel.startMs, m_profile.tunnel.stopMs, this), m_authorization(this),
      m_dataPlane([this](asio::io_context &io, std::shared_ptr<NameResolver> resolver,
                         const OutboundSocketOptions &sockets) { return makeRouteOutbound(io, resolver, sockets); }),
      m_keeper(m_options.captureKeeper) {
    // Round-trip probes leave around the capture like every other outward socket.
    setTcpConnectProbeSockets(m_outboundSockets);
    // The tunnel controller pulls counters from the data plane when asked, so its metrics follow
    // whichever data plane run is current.
    m_tunnel.setCounterSource([this] { return m_dataPlane.snapshot(); });
    // Any traffic sample may have crossed the plan's threshold, so each one re-derives the data
    // plane's settings through applyPlanLimit.
    QObject::connect(&m_tunnel.traffic(), &TrafficRecorder::sampled, this, &ServiceSession::applyPlanLimit);
    // m_entryTargets stays index-aligned with m_profile.entryNodes. A node without an address gets
    // nullopt instead of being skipped, so connect can use one index for both.
    for (std::size_t index = 0; index < m_profile.entryNodes.size(); ++index) {
        if (const auto address = m_nodes.entryAddress(index))
            m_entryTargets.push_back(ProbeTarget{QString::fromStdString(address->host), address->port});
        else
            m_entryTargets.push_back(std::nullopt);
    }
    // The prober is a Qt child of the session, so Qt deletes it along with the session.
    // bootstrapJson and chooseEntryNode index its results() like the entry nodes.
    m_prober = new RttProber(m_entryTargets, kRttProbeTimeoutMs, this);
    // New round-trip results or a finished authorization bump the bootstrap revision, so the next
    // connectionStatus carries the bootstrap again.
    QObject::connect(m_prober, &RttProber::resultsChanged, this, &ServiceSession::noteBootstrapChanged);
    QObject::connect(&m_authorization, &AuthorizationServer::authorized, this, &ServiceSession::noteBootstrapChanged);
    // Started here so elapsed() has a meaning before the first noteBootstrapChanged restarts it.
    m_bootstrapChangedAt.start();
}

// Destruction runs the same cleanup as an exit by signal.
ServiceSession::~ServiceSession() { shutDown(); }

// The system proxy settings are released before the local proxies they point at are closed.
void ServiceSession::shutDown() {
    m_systemProxy.release();
    closeLocalProxies();
}

// ---- commands ----

Json ServiceSession::initialize(const Json &params) {
    const RuntimeErrorStage stage = RuntimeErrorStage::initialize;
    // Unknown keys are refused before any value is read, so a misspelled key fails even when every
    // required key is present.
    requireOnlyKeys(params,
                    {"client_id", "platform", "app_version", "device_private_seed", "runtime_cache_directory",
                     "ech_config", "preferences"},
                    stage);
    ClientInfo client;
    client.clientId = requireText(params, "client_id", stage);
    client.platform = requireText(params, "platform", stage);
    // The platform must be a known client platform name, not just non-empty text.
    if (!isKnownClientPlatform(client.platform))
        refuseParams(QStringLiteral("未知平台: ") + client.platform, stage);
    // The version text must parse as X.Y.Z; anything else is refused before the session changes.
    const auto version = clientVersionFromText(requireText(params, "app_version", stage));
    if (!version)
        refuseParams(QStringLiteral("客户端版本必须是 X.Y.Z"), stage);
    client.version = *version;
    // The seed is kept as the UTF-8 bytes of the given text.
    client.devicePrivateSeed = requireText(params, "device_private_seed", stage).toUtf8();
    client.runtimeCacheDirectory = requireText(params, "runtime_cache_directory", stage);
    // ech_config must be present but may be null. contains is used so that an explicit null passes
    // here and reaches acceptEchConfig.
    if (!params.contains("ech_config"))
        refuseParams(QStringLiteral("参数缺少 ech_config"), stage);
    const Json &ech = params.at("ech_config");
    if (!ech.is_null() && !ech.is_object())
        refuseParams(QStringLiteral("参数 ech_config 必须是对象或 null"), stage);

    // Without a preferences key the default-constructed preferences are used and then repaired
    // below.
    ClientPreferences preferences;
    if (const auto it = params.find("preferences"); it != params.end())
        preferences = acceptPreferences(*it);
    // Stored preferences may name routes the service no longer offers; fall back, the reply
    // tells the client what is in effect.
    if (!preferences.entryNode.isEmpty() && !hasEntryNode(preferences.entryNode))
        preferences.entryNode.clear();
    // An empty or unknown host slug is replaced by chooseDefaultHost, which returns empty text
    // only when the profile lists no hosts.
    if (!findHost(preferences.hostSlug))
        preferences.hostSlug = chooseDefaultHost();

    // A configuration the client kept from an earlier runtime saves a lookup while it is fresh.
    if (const auto kept = acceptEchConfig(ech, nowMs()); kept && kept->expiresAt - nowMs() > kEchRenewMarginMs)
        m_echConfig = kept;

    // Settings a crashed runtime left pointing at its proxies go back before anything else.
    if (m_options.ownsUserDesktop) {
        // The cache directory is set before recoverLeftovers, which works from that folder.
        m_systemProxy.setCacheDirectory(client.runtimeCacheDirectory);
        m_systemProxy.recoverLeftovers();
    }

    // The session is updated only after every check has passed, so a refused initialize leaves
    // isInitialized false and the earlier state untouched.
    m_client = std::move(client);
    m_preferences = std::move(preferences);
    m_authorization.setClientId(m_client->clientId);
    // The first bootstrap counts as a change, so the following connectionStatus polls include it.
    noteBootstrapChanged();
    // A probe round starts at once, so the automatic entry choice can soon use measured times.
    m_prober->startRound();
    return reply(WithBootstrap | WithPreferences | WithPersistent);
}

// A full status always carries the bootstrap, unlike connectionStatus.
Json ServiceSession::status() { return reply(WithHistory | WithBootstrap | WithPersistent); }

// The bootstrap is repeated while a revision is undelivered or the last change is under 3000 ms
// old. For example, a change at t=0 that was delivered at t=1000 is sent again at t=2500 but not
// at t=3500.
Json ServiceSession::connectionStatus() {
    const bool fresh =
        m_bootstrapRevision != m_deliveredRevision || m_bootstrapChangedAt.elapsed() < kBootstrapRepeatMs;
    return reply(WithHistory | (fresh ? WithBootstrap : 0u));
}

// Only starts a probe round; the results arrive later through resultsChanged and bump the
// revision.
Json ServiceSession::sync() {
    m_prober->startRound();
    return reply(WithBootstrap | WithPersistent);
}

// With access already granted nothing changes. Otherwise a new authorization link is issued, and
// the bootstrap in this reply carries it.
Json ServiceSession::refreshAccess() {
    if (!accessGranted()) {
        if (!m_authorization.issueNewLink())
            throw CommandError(QStringLiteral("授权页面服务无法启动"), RuntimeErrorCode::authorizationPageUnavailable,
                               RuntimeErrorStage::access);
        noteBootstrapChanged();
    }
    return reply(WithBootstrap | WithPersistent);
}

// Every precondition is checked, in a fixed order, before anything opens: access, client version,
// a known and online host, and for TUN the device, the rights and the keeper.
QCoro::Task<Json> ServiceSession::connect() {
    const RuntimeErrorStage stage = RuntimeErrorStage::connect;
    if (!accessGranted())
        throw CommandError(QStringLiteral("设备尚未完成授权"), RuntimeErrorCode::authorizationRequired, stage);
    if (updateRequired())
        throw CommandError(QStringLiteral("客户端版本过低，请先更新"), RuntimeErrorCode::accessDeniedUpdateRequired,
                           stage);
    const HostProfile *host = findHost(m_preferences.hostSlug);
    if (!host)
        throw CommandError(QStringLiteral("未选择可用的落地主机"), RuntimeErrorCode::routeHostUnknown, stage);
    if (!host->online)
        throw CommandError(QStringLiteral("落地主机当前离线"), RuntimeErrorCode::routeHostOffline, stage);
    // The capture mode is held as its contract name text, so it is compared as a string.
    const bool tun = m_captureMode == contract::qtName(contract::captureModeTun);
    if (tun && tunDeviceMissing())
        throw noTunDevice();
    // Together with the next check, this splits the missing-keeper case. If TUN is not allowed
    // either, the refusal is a permission error. If TUN is allowed, it is tunCaptureUnavailable.
    if (tun && !m_options.tunAllowed && !m_keeper.available())
        throw CommandError(QStringLiteral("TUN 模式需要管理员权限"), RuntimeErrorCode::tunPermissionDenied,
                           RuntimeErrorStage::captureMode);
    // Only the root keeper opens the device; a process without one cannot capture anything.
    if (tun && !m_keeper.available())
        throw CommandError(QStringLiteral("TUN 模式须在运行时启动后的第一个请求中选择"),
                           RuntimeErrorCode::tunCaptureUnavailable, RuntimeErrorStage::captureMode);

    std::optional<TunnelEndpoint> endpoint;
    // A route is built only when the tunnel is Stopped or Stopping. In any other phase the
    // existing route is kept and endpoint stays empty.
    if (m_tunnel.phase() == TunnelPhase::Stopped || m_tunnel.phase() == TunnelPhase::Stopping) {
        const QString entry = chooseEntryNode();
        // When a node's name matches the chosen entry, its probe target becomes the endpoint, and
        // a node without one is refused. With no entry nodes the choice is empty and endpoint
        // stays nullopt.
        for (std::size_t index = 0; index < m_profile.entryNodes.size(); ++index) {
            if (m_profile.entryNodes[index].name != entry)
                continue;
            if (!m_entryTargets[index])
                throw CommandError(QStringLiteral("入口节点不可达"), RuntimeErrorCode::connectEntryUnreachable, stage);
            endpoint = TunnelEndpoint{m_entryTargets[index]->host, m_entryTargets[index]->port};
        }
        // Remembered so that activeEntryNode reports this node for as long as the tunnel is not
        // Stopped.
        m_tunnelEntryNode = entry;
        // entryIndex ends equal to the node count when no name matches, for example with no entry
        // nodes at all, which selects the direct route.
        std::size_t entryIndex = 0;
        while (entryIndex < m_profile.entryNodes.size() && m_profile.entryNodes[entryIndex].name != entry)
            ++entryIndex;
        // host points into m_profile.hosts, so the pointer difference is its index; for example,
        // the third host gives 2.
        const auto hostIndex = std::size_t(host - m_profile.hosts.data());
        // Without entry nodes the landing host is reached directly.
        m_route = entryIndex < m_profile.entryNodes.size() ? m_nodes.route(entryIndex, hostIndex)
                                                           : m_nodes.directRoute(hostIndex);
        // A node the profile gives without its key (or a built-in one without a port) carries nothing.
        if (!m_route)
            throw CommandError(QStringLiteral("入口节点不可达"), RuntimeErrorCode::connectEntryUnreachable, stage);
        // A freshly built route clears the last route failure shown as last_error.
        m_routeError.clear();
    }
    // The proxies open first: a port that is taken fails the connect before anything else moved.
    if (!m_dataPlane.running())
        openLocalProxies();
    // The error is held in an optional because co_await cannot be used inside a catch handler; the
    // rollback runs after the try block.
    std::optional<CommandError> failure;
    try {
        // With no new route, endpoint is nullopt and the controller connects without a new
        // endpoint.
        co_await m_tunnel.connect(endpoint);
        if (m_captureMode == contract::qtName(contract::captureModeSystemProxy)) {
            // This refusal comes after the tunnel is already up, so the rollback below stops the
            // tunnel again.
            if (!m_options.ownsUserDesktop)
                throw CommandError(QStringLiteral("提权的网络服务不修改用户的系统代理设置"),
                                   RuntimeErrorCode::systemProxyChangeFailed, RuntimeErrorStage::systemProxy);
            // The desktop is pointed at the ports the data plane actually bound.
            const ProxyPorts ports = m_dataPlane.ports();
            m_systemProxy.capture(LocalProxyPorts{ports.socks, ports.http});
        }
        // "Connected" only once the machine's traffic really goes into the route.
        if (tun && !m_tunCapturing)
            co_await startTunCapture();
    } catch (const CommandError &error) {
        failure = error;
    }
    if (failure) {
        // Nothing stays half-open: the proxies close and the tunnel stops again.
        if (m_tunnel.phase() == TunnelPhase::Running || m_tunnel.phase() == TunnelPhase::Stopped)
            closeLocalProxies();
        // Only a Running tunnel is stopped, after its proxies have closed.
        if (m_tunnel.phase() == TunnelPhase::Running)
            co_await m_tunnel.stop();
        // The original refusal is rethrown, so the client sees the step that failed.
        throw *failure;
    }
    // A successful connect replies with the connection object and traffic history only.
    co_return reply(WithHistory);
}

// Undoes connect in reverse: the desktop settings, then the TUN routing and engine, then the local
// proxies, then the tunnel. stopTunCapture and closeLocalProxies return early when their part is
// already off.
QCoro::Task<Json> ServiceSession::stop() {
    m_systemProxy.release();
    co_await stopTunCapture();
    closeLocalProxies();
    co_await m_tunnel.stop();
    // With no parts requested the reply holds only the connection object.
    co_return reply(0);
}

QCoro::Task<void> ServiceSession::startTunCapture() {
    // Builds the refusal shared by the keeper and data plane failures, with the step and the
    // system error's text in the message.
    const auto refuse = [](const QString &what, std::error_code error) {
        return CommandError(QStringLiteral("TUN 模式无法接管流量：%1 (%2)").arg(what, QString::fromStdString(error.message())),
                            RuntimeErrorCode::tunCaptureUnavailable, RuntimeErrorStage::captureMode);
    };
    // capturePlan reports how many direct ranges did not fit into the kernel routing; those ranges
    // pass through the tun instead.
    std::size_t omitted = 0;
    // The outbound mark is part of the plan, so the routing lets the runtime's own marked sockets
    // out around the tun.
    const tun::RoutingPlan plan = capturePlan(m_profile, m_preferences, m_outboundSockets.mark, &omitted);
    if (omitted > 0)
        std::fprintf(stderr, "brimlo-runtime: %zu direct ranges beyond the kernel's share go direct through the tun\n",
                     omitted);
    // The keeper opens the device and installs the routing. If that fails and /dev/net/tun is
    // gone, the error is reported as a missing device.
    CaptureGrant grant = co_await m_keeper.capture(plan);
    if (grant.error)
        throw tunDeviceMissing() ? noTunDevice() : refuse(QStringLiteral("无法建立 TUN 设备和路由"), grant.error);
    // Set before the engine starts, so every failure below goes through stopTunCapture, which
    // would otherwise return early, and the keeper's routing is removed.
    m_tunCapturing = true;
    m_tunPlan = plan;
    std::error_code error;
    if (m_dataPlane.running()) {
        // The descriptor is copied into the lambda by value; the engine reads the device through
        // it.
        const int descriptor = grant.tunDescriptor;
        error = m_dataPlane.startEngine([descriptor](ProxyContext &context, std::error_code &failure) {
            tun::CaptureEngineSettings settings;
            settings.tunDescriptor = descriptor;
            return std::shared_ptr<Abortable>(tun::CaptureEngine::start(context, settings, failure));
        });
    } else {
        ::close(grant.tunDescriptor);
        error = std::make_error_code(std::errc::not_connected);
    }
    // Any engine failure undoes the routing before the refusal is thrown.
    if (error) {
        co_await stopTunCapture();
        throw refuse(QStringLiteral("无法启动数据面"), error);
    }
    // The last check: a connection to the machine through the tun within 3 s. A firewall that
    // silently drops it makes this fail with its own tunFirewall stage.
    if (!co_await tunInputReachesMachine(kTunInputCheckLimit)) {
        co_await stopTunCapture();
        throw CommandError(QStringLiteral("TUN 模式无法接管流量：本机防火墙拦截了 TUN 网卡的入站连接"),
                           RuntimeErrorCode::tunCaptureUnavailable, RuntimeErrorStage::tunFirewall);
    }
}

// Does nothing when not capturing. Otherwise it sends the keeper a new plan only when the direct
// ranges differ from those in place.
QCoro::Task<void> ServiceSession::followCapturePlan() {
    if (!m_tunCapturing)
        co_return;
    const tun::RoutingPlan plan = capturePlan(m_profile, m_preferences, m_outboundSockets.mark);
    // Only directRanges is compared, so other differences between plans are not sent to the
    // keeper.
    if (plan.directRanges == m_tunPlan.directRanges)
        co_return;
    // On failure m_tunPlan keeps the old plan, so the next call sees a difference again and
    // retries.
    if (const std::error_code error = co_await m_keeper.update(plan)) {
        // The data plane already follows the new choice; only the kernel's shortcut lags.
        throw CommandError(QStringLiteral("TUN 模式无法更新路由：%1").arg(QString::fromStdString(error.message())),
                           RuntimeErrorCode::tunCaptureUnavailable, RuntimeErrorStage::captureMode);
    }
    m_tunPlan = plan;
}

// Does nothing when not capturing. The keeper's routing is released first, then the engine on the
// data plane is stopped.
QCoro::Task<void> ServiceSession::stopTunCapture() {
    if (!m_tunCapturing)
        co_return;
    // Cleared before the await, so a second call made meanwhile returns at once instead of
    // releasing twice.
    m_tunCapturing = false;
    // The routing goes first, so nothing is sent into a device that nobody reads any more.
    const std::error_code error = co_await m_keeper.release();
    // A failure to remove the routing is only logged; the engine is stopped all the same.
    if (error)
        std::fprintf(stderr, "brimlo-runtime: the capture keeper did not remove the routing: %s\n",
                     error.message().c_str());
    m_dataPlane.stopEngine();
}

// Starts the data plane with the current preferences and throws on the first listener that fails;
// the bound ports are logged.
void ServiceSession::openLocalProxies() {
    const auto started = m_dataPlane.start(dataPlaneSettingsFor(m_preferences));
    if (const auto *failed = std::get_if<ListenFailure>(&started)) {
        // Any listen address other than loopback is LAN sharing, so the failure gets the LAN
        // sharing code instead of port in use.
        const bool lan = failed->address != "127.0.0.1";
        throw CommandError(QStringLiteral("本地代理无法监听 %1:%2 (%3)")
                               .arg(QString::fromStdString(failed->address))
                               .arg(failed->port)
                               .arg(QString::fromStdString(failed->error.message())),
                           lan ? RuntimeErrorCode::lanSharingProxyUnavailable : RuntimeErrorCode::localProxyPortInUse,
                           RuntimeErrorStage::localProxy);
    }
    const ProxyPorts ports = std::get<ProxyPorts>(started);
    std::fprintf(stderr, "brimlo-runtime: local proxies on socks5 127.0.0.1:%u http 127.0.0.1:%u\n",
                 unsigned(ports.socks), unsigned(ports.http));
    std::fflush(stderr);
}

// Does nothing if the data plane is not running.
void ServiceSession::closeLocalProxies() {
    if (!m_dataPlane.running())
        return;
    // The snapshot is taken before the data plane stops, so this run's routed bytes can be added
    // to the carried totals.
    const TrafficSnapshot last = m_dataPlane.snapshot();
    m_dataPlane.stop();
    m_carriedUplinkBefore += last.routedUplinkBytes;
    m_carriedDownlinkBefore += last.routedDownlinkBytes;
}

DataPlaneSettings ServiceSession::dataPlaneSettingsFor(const ClientPreferences &preferences) const {
    // The plan limit is worked out from total routed bytes, uplink plus downlink, across every
    // data plane run of this process.
    DataPlaneSettings settings =
        dataPlaneSettings(m_profile, preferences, carriedRoutedBytes(true) + carriedRoutedBytes(false));
    // The data plane shares the session's host networks and uses the same socket mark as the nodes
    // and probes.
    settings.hosts = m_hosts;
    settings.outboundSockets = m_outboundSockets;
    return settings;
}

// For example, if earlier runs carried 100 bytes up and the current run 40, the result is 140.
std::uint64_t ServiceSession::carriedRoutedBytes(bool uplink) const {
    // A stopped data plane adds zero, so only the carried totals count.
    const TrafficSnapshot now = m_dataPlane.running() ? m_dataPlane.snapshot() : TrafficSnapshot{};
    return uplink ? m_carriedUplinkBefore + now.routedUplinkBytes : m_carriedDownlinkBefore + now.routedDownlinkBytes;
}

// Pushes fresh settings only while the data plane runs; a stopped one picks them up at its next
// start.
void ServiceSession::applyPlanLimit() {
    // Crossing the plan's threshold while connected brings the tier's limit in at once.
    if (m_dataPlane.running())
        m_dataPlane.reconfigure(dataPlaneSettingsFor(m_preferences));
}

// Checks the preferences fully before changing anything. Unlike initialize, an unknown host or
// entry node is refused instead of falling back.
Json ServiceSession::setPreferences(const Json &params) {
    ClientPreferences preferences = acceptPreferences(params);
    const RuntimeErrorStage stage = RuntimeErrorStage::preferences;
    // An empty host slug is accepted here.
    if (!preferences.hostSlug.isEmpty() && !findHost(preferences.hostSlug))
        throw CommandError(QStringLiteral("未知落地主机: ") + preferences.hostSlug, RuntimeErrorCode::routeHostUnknown,
                           stage);
    if (!preferences.entryNode.isEmpty() && !hasEntryNode(preferences.entryNode))
        throw CommandError(QStringLiteral("未知入口节点: ") + preferences.entryNode,
                           RuntimeErrorCode::routeEntryNodeUnknown, stage);
    // While the data plane runs, it is reconfigured first. If a LAN listener fails, m_preferences
    // keeps its old values.
    if (m_dataPlane.running()) {
        // Routing and LAN sharing change at once; a LAN listener that cannot open refuses the change.
        const auto failed = m_dataPlane.reconfigure(dataPlaneSettingsFor(preferences));
        if (failed)
            throw CommandError(QStringLiteral("局域网共享无法监听 %1:%2 (%3)")
                                   .arg(QString::fromStdString(failed->address))
                                   .arg(failed->port)
                                   .arg(QString::fromStdString(failed->error.message())),
                               RuntimeErrorCode::lanSharingProxyUnavailable, stage);
    }
    // The revision is bumped only if the effective entry node changes. While the tunnel is not
    // Stopped that is m_tunnelEntryNode, so changing the preferred node does not bump it then.
    const QString activeBefore = activeEntryNode();
    m_preferences = std::move(preferences);
    if (activeEntryNode() != activeBefore)
        noteBootstrapChanged();
    return reply(WithBootstrap | WithPreferences);
}

Json ServiceSession::setCaptureMode(const Json &params) {
    const RuntimeErrorStage stage = RuntimeErrorStage::captureMode;
    requireOnlyKeys(params, {"mode"}, stage);
    const auto it = params.find("mode");
    // A missing or non-string mode becomes empty text, which then fails the name check.
    const QString mode = it != params.end() && it->is_string() ? fromUtf8(it->get<std::string>()) : QString();
    if (!contract::isCaptureModeName(mode.toStdString()))
        throw CommandError(QStringLiteral("未知流量接管模式: ") + mode, RuntimeErrorCode::invalidCaptureMode, stage);
    // The same mode is accepted in any phase; a different one only while the tunnel is Stopped, so
    // Stopping also refuses.
    if (mode != m_captureMode && m_tunnel.phase() != TunnelPhase::Stopped)
        throw CommandError(QStringLiteral("隧道运行时不能切换流量接管模式"), RuntimeErrorCode::captureModeBusy,
                           stage);
    m_captureMode = mode;
    Json result = Json::object();
    result["capture_mode"] = utf8(mode);
    return result;
}

std::unique_ptr<Outbound> ServiceSession::makeRouteOutbound(asio::io_context &io, std::shared_ptr<NameResolver> resolver,
                                                           const OutboundSocketOptions &sockets) {
    // Returns nullptr until connect has built a route.
    if (!m_route)
        return nullptr;
    // The QPointer lets a failure that arrives after the session is destroyed be dropped instead
    // of touching freed memory.
    QPointer<ServiceSession> self(this);
    auto onRouteFailure = [self](std::error_code error) {
        // On the I/O thread: hand the news to the session's own thread.
        QMetaObject::invokeMethod(
            self, [self, error] {
                if (!self)
                    return;
                // Only nodeUnreachable becomes the entry node message; every other error code
                // becomes the landing host message.
                self->m_routeError = error == tunnel::TunnelErrc::nodeUnreachable
                                         ? QStringLiteral("入口节点不可达")
                                         : QStringLiteral("落地主机连接中断");
            },
            Qt::QueuedConnection);
    };
    // Each outbound is given the current route, freshly built exit names, the shared host
    // networks, and the resolver and socket options from the data plane.
    return std::make_unique<tunnel::TunnelOutbound>(io, *m_route, std::move(onRouteFailure), tunnel::TunnelTimeouts{},
                                                    exitNames(m_profile.exitHosts), m_hosts, std::move(resolver),
                                                    sockets);
}

Json ServiceSession::listInstalledApps() {
    // Per-application rules exist only on Android; a desktop has nothing to list.
    return Json::array();
}

// ---- replies ----

Json ServiceSession::reply(unsigned parts) {
    // The connection object is always present; the other parts depend on the bits in parts.
    Json result = Json::object();
    result["connection"] = connectionJson();
    const TunnelPhase phase = m_tunnel.phase();
    // History is sent only while the tunnel is Running or Stopping, even if it was asked for.
    if ((parts & WithHistory) && (phase == TunnelPhase::Running || phase == TunnelPhase::Stopping)) {
        Json history = Json::array();
        for (const auto &sample : m_tunnel.traffic().samples()) {
            Json entry = Json::object();
            entry["sampled_at"] = sample.sampledAtMs;
            entry["upload_speed_bytes_per_second"] = sample.uploadBytesPerSecond;
            entry["download_speed_bytes_per_second"] = sample.downloadBytesPerSecond;
            history.push_back(std::move(entry));
        }
        result["traffic_history"] = std::move(history);
    }
    // Building the bootstrap can throw if the authorization page is not available, which fails the
    // whole reply.
    if (parts & WithBootstrap)
        result["bootstrap"] = bootstrapJson();
    if (parts & WithPreferences)
        result["preferences"] = clientPreferencesToJson(m_preferences);
    if (parts & WithPersistent) {
        Json persistent = Json::object();
        // Reading the ECH configuration may issue a new one when the current one is close to
        // expiry.
        persistent["ech_config"] = echConfigToJson(currentEchConfig());
        result["persistent"] = std::move(persistent);
    }
    return result;
}

Json ServiceSession::connectionJson() const {
    const TunnelMetrics metrics = m_tunnel.metrics();
    Json connection = Json::object();
    connection["state"] = tunnelStateName(metrics.phase);
    connection["sampled_at"] = metrics.sampledAtMs;
    // The last route failure reported from the I/O thread; connect clears it when it builds a new
    // route.
    connection["last_error"] = utf8(m_routeError);
    connection["active_connections"] = metrics.activeConnections;
    connection["memory_used_bytes"] = metrics.memoryUsedBytes;
    connection["uptime_seconds"] = metrics.uptimeSeconds;
    connection["uplink_bytes"] = metrics.uplinkBytes;
    connection["downlink_bytes"] = metrics.downlinkBytes;
    connection["upload_speed_bytes_per_second"] = metrics.uploadBytesPerSecond;
    connection["download_speed_bytes_per_second"] = metrics.downloadBytesPerSecond;
    return connection;
}

// Reads m_client without checking it, so it is only valid after initialize.
Json ServiceSession::bootstrapJson() {
    BootstrapInputs inputs;
    inputs.platform = m_client->platform;
    inputs.installedVersion = m_client->version;
    inputs.retryAfterSeconds = m_profile.access.retryAfterSeconds;
    inputs.nowMs = nowMs();
    // A link is needed only while access is not granted, and its absence refuses the whole reply.
    if (!accessGranted()) {
        inputs.authorizationLink = m_authorization.currentLink();
        if (!inputs.authorizationLink)
            throw CommandError(QStringLiteral("授权页面服务无法启动"), RuntimeErrorCode::authorizationPageUnavailable,
                               RuntimeErrorStage::access);
    }
    // Probe results are indexed in the same order as the profile's entry nodes.
    for (std::size_t index = 0; index < m_profile.entryNodes.size(); ++index)
        inputs.entryNodes.push_back({m_profile.entryNodes[index].name, m_prober->results()[index]});
    inputs.activeEntryNode = activeEntryNode();
    inputs.carriedUplinkBytes = std::int64_t(carriedRoutedBytes(true));
    inputs.carriedDownlinkBytes = std::int64_t(carriedRoutedBytes(false));
    // Marks the current revision delivered; connectionStatus still repeats it while the last
    // change is under 3000 ms old.
    m_deliveredRevision = m_bootstrapRevision;
    return buildBootstrap(m_profile, inputs);
}

const EchConfig &ServiceSession::currentEchConfig() {
    const std::int64_t now = nowMs();
    // Renews when there is none or when an hour or less is left. For example, 30 minutes before
    // expiry a new configuration is issued.
    if (!m_echConfig || m_echConfig->expiresAt - now <= kEchRenewMarginMs) {
        QString list;
        // The profile's own list is preferred. Otherwise a fresh key and configuration id are
        // made.
        if (m_profile.echConfigList) {
            list = *m_profile.echConfigList;
        } else {
            // A 32-byte key filled by the system generator as 8 words of 32 bits.
            QByteArray key(32, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
            // bounded(256) gives an id from 0 to 255.
            const auto configId = quint8(QRandomGenerator::system()->bounded(256));
            list = toBase64Url(encodeEchConfigList(configId, key));
        }
        // The new configuration expires kEchIssuedLifetimeMs after now.
        m_echConfig = EchConfig{list, now + kEchIssuedLifetimeMs};
    }
    return *m_echConfig;
}

// ---- rules ----

bool ServiceSession::accessGranted() const {
    // Granted when the profile requires no authorization, or once the authorization server reports
    // it.
    return !m_profile.access.authorizationRequired || m_authorization.isAuthorized();
}

bool ServiceSession::updateRequired() const {
    // Always false before initialize, since there is no client version to compare.
    return m_client && isUpdateRequired(m_profile.release, m_client->version);
}

// While the tunnel is not Stopped, this is the node connect chose; otherwise it is the current
// choice.
QString ServiceSession::activeEntryNode() const {
    if (m_tunnel.phase() != TunnelPhase::Stopped)
        return m_tunnelEntryNode;
    return chooseEntryNode();
}

QString ServiceSession::chooseEntryNode() const {
    // A preferred node counts only if the profile still lists it.
    if (!m_preferences.entryNode.isEmpty() && hasEntryNode(m_preferences.entryNode))
        return m_preferences.entryNode;
    // Automatic choice: the fastest measured node, else the first one listed.
    std::optional<std::size_t> fastest;
    const auto &results = m_prober->results();
    for (std::size_t index = 0; index < results.size(); ++index) {
        // The comparison is strict, so on equal times the earlier node wins. Nodes without a
        // measurement are skipped.
        if (results[index].rttMs && (!fastest || *results[index].rttMs < *results[*fastest].rttMs))
            fastest = index;
    }
    if (fastest)
        return m_profile.entryNodes[*fastest].name;
    // Empty text when the profile has no entry nodes, which leads connect to the direct route.
    return m_profile.entryNodes.empty() ? QString() : m_profile.entryNodes.front().name;
}

// Picks the online host with the lowest loadPercent, the earliest one on ties. If none is online,
// it takes the first host even though it is offline.
QString ServiceSession::chooseDefaultHost() const {
    const HostProfile *best = nullptr;
    for (const auto &host : m_profile.hosts) {
        if (host.online && (!best || host.loadPercent < best->loadPercent))
            best = &host;
    }
    if (!best && !m_profile.hosts.empty())
        best = &m_profile.hosts.front();
    return best ? best->slug : QString();
}

bool ServiceSession::hasEntryNode(const QString &name) const {
    return std::any_of(m_profile.entryNodes.begin(), m_profile.entryNodes.end(),
                       [&](const EntryNodeProfile &node) { return node.name == name; });
}

// A linear search that returns the first slug match. The pointer points into m_profile.hosts, so
// connect can turn it back into an index.
const HostProfile *ServiceSession::findHost(const QString &slug) const {
    for (const auto &host : m_profile.hosts) {
        if (host.slug == slug)
            return &host;
    }
    return nullptr;
}

// Each change raises the revision and restarts the 3000 ms repeat window that connectionStatus
// checks.
void ServiceSession::noteBootstrapChanged() {
    ++m_bootstrapRevision;
    m_bootstrapChangedAt.restart();
}

} // namespace brimlo::runtime_service

#include "moc_service_session.cpp"
