#pragma once
// What every proxy session needs from the data plane: the routing policy, the two ways out,
// the counters and limits, and the time-outs. Owned by the data plane; I/O thread only.

#include "dataplane/relay/connection_registry.h"
#include "dataplane/relay/relay.h"
#include "dataplane/routing/outbound.h"
#include "dataplane/routing/route_policy.h"
#include "dataplane/traffic/token_bucket.h"
#include "dataplane/traffic/traffic_counters.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>

namespace brimlo::runtime_service {

struct ProxyContext {
    ProxyContext(asio::io_context &io, TrafficCounters &counters, ConnectionLimits limits,
                 std::shared_ptr<HostNetworks> hosts)
        : io(io), counters(counters), registry(counters, limits), hosts(std::move(hosts)) {}

    asio::io_context &io;
    TrafficCounters &counters;
    ConnectionRegistry registry;
    std::shared_ptr<HostNetworks> hosts;
    RoutePolicy policy;
    Outbound *direct = nullptr;
    Outbound *route = nullptr;
    // The plan's speed limit; it applies to what the route carries.
    TokenBucket uplinkLimit;
    TokenBucket downlinkLimit;
    std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(15);
    std::chrono::steady_clock::duration idleTimeout = std::chrono::minutes(5);

    struct Way {
        Outbound *outbound = nullptr;
        DirectionMeter uplink;
        DirectionMeter downlink;
    };

    RouteChoice decide(const Target &target, bool fromPeer) { return policy.decide(target, fromPeer, *hosts); }

    // A slot for a new client within the limits, or none. A client that connects from an
    // address that is not this machine's own is a peer.
    std::optional<ClientSlot> admit(const asio::ip::tcp::socket &socket) {
        std::error_code error;
        const auto remote = socket.remote_endpoint(error);
        if (error)
            return std::nullopt; // gone already
        const auto source = *Target::fromAddress(remote.address(), 0).address;
        return registry.admit(hosts->isThisMachine(source) ? std::nullopt : std::optional(source));
    }

    Way wayFor(RouteChoice choice) {
        if (choice == RouteChoice::Route)
            return {route, {&counters.uplinkBytes, &counters.routedUplinkBytes, &uplinkLimit},
                    {&counters.downlinkBytes, &counters.routedDownlinkBytes, &downlinkLimit}};
        return {direct, {&counters.uplinkBytes, nullptr, nullptr}, {&counters.downlinkBytes, nullptr, nullptr}};
    }

    // Hands a client and its upstream over to a relay, which holds the client's slot until it ends.
    void relay(std::unique_ptr<ByteStream> client, std::unique_ptr<ByteStream> upstream, const Way &way,
               ClientSlot slot) {
        RelayEnds ends{std::move(client), std::move(upstream), way.uplink, way.downlink, std::move(slot)};
        RelayOptions options;
        options.idleTimeout = idleTimeout;
        options.registry = &registry;
        startRelay(io.get_executor(), std::move(ends), std::move(options));
    }
};

} // namespace brimlo::runtime_service
