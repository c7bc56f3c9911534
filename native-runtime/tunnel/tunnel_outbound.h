#pragma once
// The data plane's way out through the service: every routed connection becomes a tunnel
// stream through the chosen entry node to the chosen landing host, and every routed datagram
// a packet wrapped for both. Names travel as names; the landing host resolves them. Only when
// the landing host is this machine and the client is not, a name is resolved here, once, and
// the landing host gets the address: it would have resolved the name on this machine anyway,
// and only here is known that the client is a peer, to whom this machine is closed.
//
// Failures that belong to the route rather than to one destination (the entry node does not
// answer, a node rejects us, the landing host drops the session) are reported through
// `RouteFailureHandler` as they happen, on the I/O thread, so the control plane can show them.

#include "dataplane/routing/outbound.h"
#include "dataplane/routing/target_lookup.h"
#include "tunnel/node_credentials.h"
#include "tunnel/tunnel_dialer.h"

#include <asio/io_context.hpp>

#include <functional>
#include <map>
#include <string>
#include <optional>
#include <system_error>
#include <vector>

namespace brimlo::tunnel {

struct TunnelRoute {
    NodeEndpoint entry;
    std::optional<NodeEndpoint> landing; // none: the entry node is also the exit

    std::vector<NodeEndpoint> hops() const;
};

using RouteFailureHandler = std::function<void(std::error_code)>;

// True for the errors that say the route itself is broken, as opposed to one destination.
bool isRouteFailure(const std::error_code &error);

class TunnelOutbound final : public runtime_service::Outbound {
public:
    // `exitNames`: names the exit answers itself (a built-in landing host's fixed names).
    // `hosts`: this machine's networks; none takes no interface for a physical link.
    // `resolver`: none makes the runtime's resolver on `io`; `sockets` for every socket to a node.
    TunnelOutbound(asio::io_context &io, TunnelRoute route, RouteFailureHandler onRouteFailure,
                   TunnelTimeouts timeouts = {}, std::map<std::string, std::string> exitNames = {},
                   std::shared_ptr<runtime_service::HostNetworks> hosts = nullptr,
                   std::shared_ptr<runtime_service::NameResolver> resolver = nullptr,
                   runtime_service::OutboundSocketOptions sockets = {});

    void open(const runtime_service::OpenRequest &request, OpenHandler handler) override;
    std::unique_ptr<runtime_service::DatagramChannel> openDatagrams(bool fromPeer) override;

    // How a target leaves for the exit: as it is, or (a peer's name, exit on this machine) as
    // the address it resolves to here. `handler` may run before this returns.
    using Resolved = std::function<void(const std::error_code &, TargetAddress)>;
    void exitTarget(const runtime_service::Target &target, bool fromPeer, Resolved handler);

private:
    asio::io_context &m_io;
    std::vector<NodeEndpoint> m_hops;
    RouteFailureHandler m_onRouteFailure;
    TunnelTimeouts m_timeouts;
    runtime_service::FixedNames m_exitNames;
    std::shared_ptr<runtime_service::HostNetworks> m_hosts;
    std::shared_ptr<runtime_service::NameResolver> m_resolver;
    runtime_service::OutboundSocketOptions m_sockets;
    bool m_exitOnThisMachine = false;
};

} // namespace brimlo::tunnel
