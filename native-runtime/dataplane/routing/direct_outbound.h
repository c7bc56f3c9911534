#pragma once
// Connections made from this machine: names resolved here, then a TCP connection with a time-out.
// `fixedNames` answers some names without asking the resolver (a service profile uses it to
// point its exit's names at local test servers).

#include "dataplane/routing/outbound.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <map>
#include <string>

namespace brimlo::runtime_service {

class DirectOutbound final : public Outbound {
public:
    DirectOutbound(asio::io_context &io, std::map<std::string, asio::ip::address> fixedNames = {},
                   std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(10));

    void open(const OpenRequest &request, OpenHandler handler) override;
    std::unique_ptr<DatagramChannel> openDatagrams(bool machineLocalAllowed) override;

private:
    asio::io_context &m_io;
    std::map<std::string, asio::ip::address> m_fixedNames;
    std::chrono::steady_clock::duration m_connectTimeout;
};

} // namespace brimlo::runtime_service
