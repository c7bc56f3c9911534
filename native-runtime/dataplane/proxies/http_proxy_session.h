#pragma once
// One HTTP proxy client: CONNECT (then a relay) and absolute-form requests ("GET http://host/...")
// forwarded with their bodies, hop-by-hop headers removed, the client's connection and the
// upstream connection kept alive between requests where both ends allow it. A request it cannot
// serve gets an HTTP error status and the connection closes.

#include "dataplane/proxies/http_message.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <functional>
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
    using Next = std::function<void()>;

    void readRequestHead();
    void onRequestHead(std::size_t headBytes);
    void openTunnel(const Target &target);
    void forward(http::RequestHead head, const Target &target);
    void withUpstream(const Target &target, RouteChoice choice, std::function<void()> then);
    void pumpRequestBody();
    void readResponseHead();
    void onResponseHead(std::size_t headBytes);
    void pumpResponseBody();
    void finishExchange();
    void fail(int status, const char *reason);
    void failFor(const std::error_code &error);

    void read(ByteStream &from, std::string &into, const DirectionMeter *limit, std::function<void(bool ended)> then);
    void write(ByteStream &to, std::string bytes, const DirectionMeter &meter, Next then);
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
    std::array<char, std::size_t(16) * 1024> m_chunk{};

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
