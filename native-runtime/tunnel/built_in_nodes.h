#pragma once
// The nodes a service without a profile runs inside the runtime: one loopback node server per
// entry node and per landing host, each with its own random key made at start-up. They speak
// the same protocol as remote nodes, so the default route carries traffic through two real
// sessions on this machine.

#include "node_server.h"

#include <asio/any_io_executor.hpp>

#include <memory>
#include <vector>

namespace brimlo::tunnel {

class BuiltInNodes {
public:
    // Starts `entryCount` entry nodes and `landingCount` landing hosts on `executor`.
    // Throws std::system_error when a port cannot be bound.
    BuiltInNodes(asio::any_io_executor executor, std::size_t entryCount, std::size_t landingCount,
                 CipherMethod method = CipherMethod::chacha20IetfPoly1305);
    ~BuiltInNodes();

    const std::vector<NodeEndpoint> &entryNodes() const { return m_entryEndpoints; }
    const std::vector<NodeEndpoint> &landingHosts() const { return m_landingEndpoints; }
    NodeCounters entryCounters(std::size_t index) const { return m_entries.at(index)->counters(); }
    NodeCounters landingCounters(std::size_t index) const { return m_landings.at(index)->counters(); }
    // A landing host that stops answering, as a real one can.
    void stopLandingHost(std::size_t index) { m_landings.at(index)->stop(); }

private:
    std::vector<std::shared_ptr<NodeServer>> m_entries;
    std::vector<std::shared_ptr<NodeServer>> m_landings;
    std::vector<NodeEndpoint> m_entryEndpoints;
    std::vector<NodeEndpoint> m_landingEndpoints;
};

// A key from the system's secure random source, for nodes that need no password.
Key randomKey();

} // namespace brimlo::tunnel
