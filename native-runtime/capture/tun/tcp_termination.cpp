/*
 * Listens on the tun's own address at a port the system picks, and that port becomes the
 * listenerPort in the RedirectEnds that redirectTcp uses. The accept loop re-arms itself while
 * holding a shared_ptr to the object, so the object lives until close() ends the loop. Each
 * accepted socket is matched to its NAT flow by its remote port, admitted as a client and handed
 * to carryCaptured. A connection with no flow or no slot goes to resetAndClose.
 */
#include "capture/tun/tcp_termination.h"

#include "capture/tun/captured_stream.h"
#include "capture/tun/input_probe.h"
#include "dataplane/socket_inheritance.h"

#include <asio/ip/v6_only.hpp>

namespace brimlo::tun {

using namespace runtime_service;

std::shared_ptr<TcpTermination> TcpTermination::open(ProxyContext &context, NatTable &nat,
                                                     const asio::ip::address &listener, const asio::ip::address &peer,
                                                     std::error_code &error) {
    asio::ip::tcp::acceptor acceptor(context.io);
    const asio::ip::tcp::endpoint endpoint(listener, 0);
    acceptor.open(endpoint.protocol(), error);
    // v6_only keeps the IPv6 listener from also taking IPv4 connections, which belong to the other
    // family's listener.
    if (!error && listener.is_v6())
        acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return nullptr;
    keepFromChildren(acceptor);
    const std::uint16_t port = acceptor.local_endpoint(error).port();
    if (error)
        return nullptr;
    return std::shared_ptr<TcpTermination>(
        new TcpTermination(context, nat, std::move(acceptor), RedirectEnds{listener, peer, port}));
}

TcpTermination::TcpTermination(ProxyContext &context, NatTable &nat, asio::ip::tcp::acceptor acceptor,
                               RedirectEnds ends)
    : m_context(context), m_nat(nat), m_acceptor(std::move(acceptor)), m_ends(std::move(ends)) {}

void TcpTermination::start() { accept(); }

void TcpTermination::close() {
    std::error_code ignored;
    m_acceptor.close(ignored);
}

void TcpTermination::accept() {
    m_acceptor.async_accept([self = shared_from_this()](const std::error_code &error, asio::ip::tcp::socket socket) {
        // close() makes the pending accept finish with operation_aborted; any other accept error
        // skips that socket but keeps accepting.
        if (error == asio::error::operation_aborted || !self->m_acceptor.is_open())
            return;
        if (!error)
            self->carry(std::move(socket));
        self->accept();
    });
}

void TcpTermination::carry(asio::ip::tcp::socket socket) {
    keepFromChildren(socket);
    std::error_code error;
    const auto remote = socket.remote_endpoint(error);
    // redirectTcp sends every redirected segment from the peer address at the flow's NAT port, so
    // a connection from anywhere else has no flow.
    const std::optional<Flow> flow = error || remote.address() != m_ends.peer
                                         ? std::nullopt
                                         : m_nat.flowOf(remote.port(), std::chrono::steady_clock::now());
    // The captured programs are this machine's own clients.
    std::optional<ClientSlot> slot = flow ? m_context.registry.admit(std::nullopt) : std::nullopt;
    if (!slot) {
        resetAndClose(socket);
        return;
    }
    if (flow->destination == asio::ip::address(inputProbeAddress())) {
        // The runtime's own check: reaching here was the whole point.
        std::error_code ignored;
        socket.close(ignored);
        return;
    }
    // m_dns stays empty until setDns is called.
    carryCaptured(m_context, m_dns, std::move(socket), *flow, std::move(*slot));
}

} // namespace brimlo::tun
