#pragma once
// The service's nodes as this runtime reaches them: for every entry node and landing host of
// the profile, where it listens and how to talk to it. Nodes the profile gives without an
// address are run here, as loopback node servers of the same protocol with a random key each,
// on a thread of their own (they stand for machines elsewhere, so they never share the data
// plane's thread). Round-trip tests and connections go to these real listeners.

#include "service/service_profile.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_outbound.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimlo::tunnel {
class IoThread;
}

namespace brimlo::runtime_service {

class ServiceNodes {
public:
    // `exitNames`: names the built-in landing hosts answer themselves (name -> address text).
    // `hosts`: this machine, which the built-in landing hosts refuse to reach (they stand for
    // machines elsewhere); none leaves them open. `resolver`: none makes the runtime's resolver
    // on the nodes' thread, one for all of them. `sockets`: for every socket the nodes open outward.
    explicit ServiceNodes(const ServiceProfile &profile, std::map<std::string, std::string> exitNames = {},
                          std::shared_ptr<HostNetworks> hosts = nullptr, std::shared_ptr<NameResolver> resolver = nullptr,
                          OutboundSocketOptions sockets = {});
    ~ServiceNodes();
    ServiceNodes(const ServiceNodes &) = delete;
    ServiceNodes &operator=(const ServiceNodes &) = delete;

    // Where entry node `index` listens, for round-trip tests; none when a built-in one could not
    // start.
    std::optional<tunnel::NodeEndpoint> entryAddress(std::size_t index) const { return m_entryAddresses.at(index); }
    // The route through entry node `entry` to landing host `host`; none when either has no
    // address or no credentials.
    std::optional<tunnel::TunnelRoute> route(std::size_t entry, std::size_t host) const;
    // Straight to landing host `host`, for a service without entry nodes.
    std::optional<tunnel::TunnelRoute> directRoute(std::size_t host) const;
    // Counters of a built-in node; none for a node of the profile.
    std::optional<tunnel::NodeCounters> entryCounters(std::size_t index) const;
    std::optional<tunnel::NodeCounters> landingCounters(std::size_t index) const;

private:
    struct Node {
        std::optional<tunnel::NodeEndpoint> endpoint; // with credentials that work
        std::optional<tunnel::NodeEndpoint> address;  // at least where it listens
        std::shared_ptr<tunnel::NodeServer> builtIn;
    };

    Node builtInNode(tunnel::NodeServerOptions options);

    std::unique_ptr<tunnel::IoThread> m_thread;
    std::shared_ptr<NameResolver> m_resolver;
    OutboundSocketOptions m_sockets;
    std::vector<Node> m_entries;
    std::vector<Node> m_landings;
    std::vector<std::optional<tunnel::NodeEndpoint>> m_entryAddresses;
};

} // namespace brimlo::runtime_service
