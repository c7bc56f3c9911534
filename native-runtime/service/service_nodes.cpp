#include "service/service_nodes.h"

#include "tunnel/io_thread.h"

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kBuiltInReplayCapacity = 65'536;
} // namespace

ServiceNodes::ServiceNodes(const ServiceProfile &profile, std::map<std::string, std::string> exitNames,
                           std::shared_ptr<HostNetworks> hosts, std::shared_ptr<NameResolver> resolver,
                           OutboundSocketOptions sockets)
    : m_resolver(std::move(resolver)), m_sockets(sockets) {
    tunnel::NodeServerOptions entryOptions;
    entryOptions.sockets = sockets;
    // Only this runtime reaches them, with a key made at start: a small memory of salts will do.
    entryOptions.replayCapacity = kBuiltInReplayCapacity;
    // On loopback every client is the same peer, this runtime among them, whose routed
    // connections may take every session; the handshake cap keeps silent ones from crowding it.
    entryOptions.maxSessionsPerPeer = entryOptions.maxSessions;
    tunnel::NodeServerOptions landingOptions;
    landingOptions.replayCapacity = kBuiltInReplayCapacity;
    landingOptions.maxSessionsPerPeer = landingOptions.maxSessions;
    landingOptions.fixedNames = std::move(exitNames);
    landingOptions.closedTargets = std::move(hosts);
    landingOptions.sockets = sockets;
    auto profiled = [](const std::optional<QString> &host, quint16 port,
                       const std::optional<tunnel::NodeCredentials> &credentials) {
        Node node;
        const tunnel::NodeEndpoint endpoint{host->toStdString(), port, credentials.value_or(tunnel::NodeCredentials{})};
        node.address = endpoint;
        if (credentials)
            node.endpoint = endpoint;
        return node;
    };
    for (const EntryNodeProfile &entry : profile.entryNodes) {
        m_entries.push_back(entry.host ? profiled(entry.host, entry.port, entry.credentials)
                                       : builtInNode(entryOptions));
        m_entryAddresses.push_back(m_entries.back().address);
    }
    for (const HostProfile &host : profile.hosts)
        m_landings.push_back(host.host ? profiled(host.host, host.port, host.credentials)
                                       : builtInNode(landingOptions));
}

ServiceNodes::~ServiceNodes() {
    // The thread goes first, so no handler runs while the servers are torn down; the resolver
    // follows while its context is still there.
    if (m_thread)
        m_thread->stop();
    m_entries.clear();
    m_landings.clear();
    m_resolver.reset();
}

ServiceNodes::Node ServiceNodes::builtInNode(tunnel::NodeServerOptions options) {
    if (!m_thread)
        m_thread = std::make_unique<tunnel::IoThread>();
    if (!m_resolver) {
        ResolverOptions resolverOptions;
        resolverOptions.sockets = m_sockets;
        m_resolver = makeResolver(m_thread->executor(), resolverOptions);
    }
    options.resolver = m_resolver;
    Node node;
    const tunnel::NodeCredentials credentials{tunnel::CipherMethod::chacha20IetfPoly1305, tunnel::randomKey()};
    try {
        node.builtIn = tunnel::NodeServer::create(m_thread->executor(), credentials, 0, options);
    } catch (const std::system_error &) {
        return node; // no port for it: the node is reported as unreachable
    }
    node.builtIn->start();
    node.endpoint = tunnel::NodeEndpoint{"127.0.0.1", node.builtIn->port(), credentials};
    node.address = node.endpoint;
    return node;
}

std::optional<tunnel::TunnelRoute> ServiceNodes::route(std::size_t entry, std::size_t host) const {
    const Node &first = m_entries.at(entry);
    const Node &last = m_landings.at(host);
    if (!first.endpoint || !last.endpoint)
        return std::nullopt;
    return tunnel::TunnelRoute{*first.endpoint, *last.endpoint};
}

std::optional<tunnel::TunnelRoute> ServiceNodes::directRoute(std::size_t host) const {
    const Node &landing = m_landings.at(host);
    if (!landing.endpoint)
        return std::nullopt;
    return tunnel::TunnelRoute{*landing.endpoint, std::nullopt};
}

std::optional<tunnel::NodeCounters> ServiceNodes::entryCounters(std::size_t index) const {
    const Node &node = m_entries.at(index);
    return node.builtIn ? std::optional(node.builtIn->counters()) : std::nullopt;
}

std::optional<tunnel::NodeCounters> ServiceNodes::landingCounters(std::size_t index) const {
    const Node &node = m_landings.at(index);
    return node.builtIn ? std::optional(node.builtIn->counters()) : std::nullopt;
}

} // namespace brimlo::runtime_service
