/*
 * Starts the requested entry and landing node servers, each with a fresh random key. It records
 * the loopback endpoint and credentials for each one; the destructor stops every server.
 */
#include "built_in_nodes.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace brimlo::tunnel {

Key randomKey() {
    Key key{};
    // Throws instead of returning a key the random source did not fill.
    if (RAND_bytes(key.data(), int(key.size())) != 1)
        throw std::runtime_error("secure random source failed");
    return key;
}

BuiltInNodes::BuiltInNodes(asio::any_io_executor executor, std::size_t entryCount, std::size_t landingCount,
                           CipherMethod method) {
    // Servers and endpoints are pushed in the same order, so index i in entryNodes() matches
    // entryCounters(i).
    auto startNode = [&](std::vector<std::shared_ptr<NodeServer>> &servers, std::vector<NodeEndpoint> &endpoints) {
        const NodeCredentials credentials{method, randomKey()};
        auto server = NodeServer::create(executor, credentials);
        server->start();
        endpoints.push_back({"127.0.0.1", server->port(), credentials});
        servers.push_back(std::move(server));
    };
    for (std::size_t index = 0; index < entryCount; ++index)
        startNode(m_entries, m_entryEndpoints);
    for (std::size_t index = 0; index < landingCount; ++index)
        startNode(m_landings, m_landingEndpoints);
}

BuiltInNodes::~BuiltInNodes() {
    for (const auto &server : m_entries)
        server->stop();
    for (const auto &server : m_landings)
        server->stop();
}

} // namespace brimlo::tunnel
