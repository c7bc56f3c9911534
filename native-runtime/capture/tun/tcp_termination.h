#pragma once
// The kernel listeners of TCP termination, one per family on the tun's own address. Each
// accepted connection finds its original destination in the NAT table by its remote port and is
// then carried exactly like a SOCKS5 CONNECT to that address: the same routing decision, the same
// ways out, the same relay, limits and counters. What cannot be carried is reset, so the client
// learns at once. I/O thread only.

#include "capture/tun/dns_service.h"
#include "capture/tun/nat_table.h"
#include "capture/tun/tcp_redirect.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <system_error>

namespace brimlo::tun {

class TcpTermination : public std::enable_shared_from_this<TcpTermination> {
public:
    // Binds to `listener` on a port the system picks; `peer` is where redirected flows come from.
    static std::shared_ptr<TcpTermination> open(runtime_service::ProxyContext &context, NatTable &nat,
                                                const asio::ip::address &listener, const asio::ip::address &peer,
                                                std::error_code &error);

    const RedirectEnds &ends() const { return m_ends; }
    void start();
    // Connections are then decided by name where one is known, and port 53 is answered.
    void setDns(std::shared_ptr<DnsService> dns) { m_dns = std::move(dns); }
    void close();

private:
    TcpTermination(runtime_service::ProxyContext &context, NatTable &nat, asio::ip::tcp::acceptor acceptor,
                   RedirectEnds ends);
    void accept();
    void carry(asio::ip::tcp::socket socket);

    runtime_service::ProxyContext &m_context;
    NatTable &m_nat;
    asio::ip::tcp::acceptor m_acceptor;
    RedirectEnds m_ends;
    std::shared_ptr<DnsService> m_dns;
};

} // namespace brimlo::tun
