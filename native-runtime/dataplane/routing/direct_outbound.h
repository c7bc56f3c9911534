#pragma once
// Connections made from this machine: names resolved here once, then a TCP connection to those
// very addresses with a time-out that covers the lookup too. `fixedNames` answers some names without asking the resolver
// (a service profile uses it to point its exit's names at local test servers).

#include "dataplane/routing/outbound.h"
#include "dataplane/routing/outbound_socket.h"
#include "dataplane/routing/target_lookup.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace brimlo::runtime_service {

class DirectOutbound final : public Outbound {
public:
    // `hosts` tells which addresses are closed to clients that are not this machine. `resolver`:
    // none makes the runtime's resolver on `io` with the same socket options.
    DirectOutbound(asio::io_context &io, std::shared_ptr<HostNetworks> hosts,
                   std::shared_ptr<NameResolver> resolver = nullptr, FixedNames fixedNames = {},
                   std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(10),
                   OutboundSocketOptions sockets = {});

    void open(const OpenRequest &request, OpenHandler handler) override;
    std::unique_ptr<DatagramChannel> openDatagrams(bool fromPeer) override;

private:
    asio::io_context &m_io;
    std::shared_ptr<HostNetworks> m_hosts;
    std::shared_ptr<NameResolver> m_resolver;
    FixedNames m_fixedNames;
    std::chrono::steady_clock::duration m_connectTimeout;
    OutboundSocketOptions m_sockets;
};

} // namespace brimlo::runtime_service
