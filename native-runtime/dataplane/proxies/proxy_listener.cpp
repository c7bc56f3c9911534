/*
 * Opens a listening socket for one proxy kind and runs an accept loop on the I/O thread. Each
 * accepted socket is checked against the connection limits and, if admitted, becomes a SOCKS5 or
 * HTTP session that keeps itself alive. Every accept completion holds a shared pointer to the
 * listener, so the listener lives while an accept or a retry wait is pending. close() ends the
 * loop by closing the acceptor and cancelling the retry timer.
 */
#include "dataplane/proxies/proxy_listener.h"

#include "dataplane/proxies/http_proxy_session.h"
#include "dataplane/proxies/socks5_session.h"
#include "dataplane/socket_inheritance.h"

namespace brimlo::runtime_service {

namespace {
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Length of the queue of connections the kernel holds before they are accepted; it is passed to
// listen.
constexpr int kBacklog = 1024;
} // namespace

std::shared_ptr<ProxyListener> ProxyListener::open(ProxyContext &context, ProxyKind kind,
                                                   const asio::ip::tcp::endpoint &endpoint, std::error_code &error) {
    asio::ip::tcp::acceptor acceptor(context.io);
    acceptor.open(endpoint.protocol(), error);
    keepFromChildren(acceptor);
    // Lets a new runtime bind while old connections linger in TIME_WAIT; a live listener
    // on the port still makes bind fail.
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Each step runs only if every earlier step succeeded, so `error` holds the first failure and
    // the half-built acceptor is dropped with the nullptr return.
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(kBacklog, error);
    if (error)
        return nullptr;
    return std::make_shared<ProxyListener>(context, kind, std::move(acceptor));
}

ProxyListener::ProxyListener(ProxyContext &context, ProxyKind kind, asio::ip::tcp::acceptor acceptor)
    : m_context(context), m_kind(kind), m_acceptor(std::move(acceptor)), m_retry(context.io) {}

asio::ip::tcp::endpoint ProxyListener::endpoint() const {
    std::error_code ignored;
    return m_acceptor.local_endpoint(ignored);
}

void ProxyListener::start() { accept(); }

void ProxyListener::close() {
    closeListener(m_acceptor);
    m_retry.cancel();
}

void ProxyListener::accept() {
    m_acceptor.async_accept([self = shared_from_this()](const std::error_code &error, asio::ip::tcp::socket socket) {
        // A cancelled accept or a closed acceptor ends the loop without starting another accept.
        if (error == asio::error::operation_aborted || !self->m_acceptor.is_open())
            return;
        if (error) {
            // Any other failure waits 100 ms and then accepts again; if close() cancels the wait,
            // the non-zero waitError stops the loop.
            self->m_retry.expires_after(kAcceptRetry);
            self->m_retry.async_wait([self](const std::error_code &waitError) {
                if (!waitError)
                    self->accept();
            });
            return;
        }
        keepFromChildren(socket);
        auto slot = self->m_context.admit(socket);
        if (!slot) {
            std::error_code ignored;
            socket.close(ignored);
        } else if (self->m_kind == ProxyKind::Socks5) {
            std::make_shared<Socks5Session>(self->m_context, std::move(socket), std::move(*slot))->start();
        } else {
            std::make_shared<HttpProxySession>(self->m_context, std::move(socket), std::move(*slot))->start();
        }
        // The next accept is started after every accepted socket, whether or not it was admitted.
        self->accept();
    });
}

} // namespace brimlo::runtime_service
