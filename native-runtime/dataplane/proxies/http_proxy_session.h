#pragma once
// One HTTP proxy client: CONNECT (then a relay) and absolute-form requests ("GET http://host/...")
// forwarded with their bodies, hop-by-hop headers removed, the client's connection and the
// upstream connection kept alive between requests where both ends allow it. A request it cannot
// serve gets an HTTP error status and the connection closes.

#include "dataplane/proxies/http_message.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace brimlo::runtime_service {

class HttpProxySession final : public std::enable_shared_from_this<HttpProxySession>, public Abortable {
public:
    HttpProxySession(ProxyContext &context, asio::ip::tcp::socket socket, ClientSlot slot);
    void start();
    void abort() override;

private:
    // An error status for the client, after which the connection closes.
    struct Refusal {
        int status;
        const char *reason;
    };

    // `self` keeps the session alive while it serves.
    asio::awaitable<void> serve(std::shared_ptr<HttpProxySession> self);
    // Requests one after the other; true once a CONNECT handed the streams to a relay. Throws
    // Refusal, or std::system_error when the connection just closes.
    asio::awaitable<bool> exchanges();
    // The length of the next request head, 0 when the client finished instead.
    asio::awaitable<std::size_t> readRequestHead();
    asio::awaitable<void> openTunnel(const Target &target);
    asio::awaitable<void> forward(http::RequestHead head, Target target);
    asio::awaitable<void> useUpstream(const Target &target, RouteChoice choice);
    // Closes the upstream there is, opens one to target the chosen way; refusals and an abort
    // while it opened throw.
    asio::awaitable<void> openUpstream(const Target &target, RouteChoice choice);
    asio::awaitable<void> sendRequestBody();
    asio::awaitable<void> passResponseHead();
    asio::awaitable<void> passResponseBody();
    // Drops an upstream that cannot serve another request; false when the client's connection
    // closes after this response.
    bool exchangeDone();
    asio::awaitable<void> refuse(Refusal refusal);
    static Refusal refusalFor(const std::error_code &error);

    // True when `from` finished. Failures of the upstream become refusals.
    asio::awaitable<bool> read(ByteStream &from, std::string &into, const DirectionMeter *limit);
    asio::awaitable<void> write(ByteStream &to, std::string bytes, DirectionMeter meter);
    // Throws once the session was aborted while it waited.
    void checkAborted() const;
    void settle(const std::error_code &failure, bool upstreamSide);
    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }
    // A request head has this long from its first byte (from the accept for the first request),
    // however slowly its bytes come; between requests the idle limit applies.
    void startHeadDeadline();
    std::chrono::steady_clock::time_point deadline() const;
    void armIdleTimer();

    ProxyContext &m_context;
    std::unique_ptr<ByteStream> m_client;
    std::unique_ptr<ByteStream> m_upstream;
    std::string m_upstreamKey;
    ProxyContext::Way m_way;
    ClientSlot m_slot;
    bool m_fromPeer;

    std::string m_fromClient;   // client bytes not used yet
    std::string m_fromUpstream; // upstream bytes not used yet
    std::string m_out;          // the write in flight
    std::array<std::uint8_t, std::size_t(16) * 1024> m_chunk{};

    http::BodyFramer m_requestBody = http::BodyFramer::none();
    http::BodyFramer m_responseBody = http::BodyFramer::none();
    bool m_requestWasHead = false;
    bool m_clientKeepAlive = false;
    bool m_closeAfterResponse = false;
    bool m_upstreamReusable = false;
    bool m_responseStarted = false;
    bool m_waitingForHead = true;
    bool m_aborted = false;

    asio::steady_timer m_idleTimer;
    asio::steady_timer m_rateWait;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::optional<std::chrono::steady_clock::time_point> m_headDeadline;
    RegisteredConnection m_registration;
};

} // namespace brimlo::runtime_service
