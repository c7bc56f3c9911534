#pragma once
// Accepts the clients of one proxy on one address and hands each to a new session. Clients over
// their share of the connection limits are closed at once; a failing accept (out of descriptors) pauses briefly
// instead of spinning. I/O thread only, once started.

#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

namespace brimlo::runtime_service {

enum class ProxyKind { Socks5, Http };

class ProxyListener final : public std::enable_shared_from_this<ProxyListener> {
public:
    // Binds at once (on any thread, before the I/O thread runs it); failures come back in `error`.
    static std::shared_ptr<ProxyListener> open(ProxyContext &context, ProxyKind kind,
                                               const asio::ip::tcp::endpoint &endpoint, std::error_code &error);

    ProxyListener(ProxyContext &context, ProxyKind kind, asio::ip::tcp::acceptor acceptor);
    void start();
    void close();
    asio::ip::tcp::endpoint endpoint() const;

private:
    void accept();

    ProxyContext &m_context;
    ProxyKind m_kind;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
};

} // namespace brimlo::runtime_service
