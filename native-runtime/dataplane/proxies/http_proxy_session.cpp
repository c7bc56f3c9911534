/*
 * Serves one client connection of the HTTP proxy as a coroutine on the I/O context. It reads
 * request heads in a loop. A CONNECT opens a tunnel that is handed to the context's relay. Any
 * other request must use an absolute http URL; it is forwarded through the way the routing
 * decision picks, and the response is passed back. Failures travel as exceptions: a Refusal
 * becomes an HTTP error answer when no response has started yet, and a system_error just closes
 * the connection. One timer serves as both the head deadline and the idle timeout, and the timer
 * handler and the coroutine each hold a shared_ptr that keeps the session alive.
 */
#include "dataplane/proxies/http_proxy_session.h"

#include "dataplane/routing/open_stream.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace brimlo::runtime_service {

namespace {

// Gives the bytes up to and including the empty line, or 0 while the head is incomplete. The CR LF
// form is searched first. For example, "GET / HTTP/1.1\r\n\r\nX" gives 18.
std::size_t headLength(const std::string &buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos)
        return end + 4;
    const auto bare = buffer.find("\n\n");
    return bare == std::string::npos ? 0 : bare + 2;
}

// Only an exact "HTTP/1.1" counts: it decides the client's keep-alive and whether the upstream can
// be reused.
bool isVersion11(const std::string &version) { return version == "HTTP/1.1"; }

// Ends the session without an answer: the client's connection just closes.
[[noreturn]] void closeConnection() {
    // serve() catches system_error, so this ends the session without writing anything.
    throw std::system_error(asio::error::operation_aborted);
}

} // namespace

HttpProxySession::HttpProxySession(ProxyContext &context, asio::ip::tcp::socket socket, ClientSlot slot)
    : m_context(context), m_client(std::make_unique<TcpByteStream>(std::move(socket))), m_slot(std::move(slot)),
      m_fromPeer(m_slot.fromPeer()), m_idleTimer(context.io), m_rateWait(context.io),
      m_registration(context.registry, this) {}

// The head deadline is armed before the first read, so a client that sends nothing is closed after
// handshakeTimeout. co_spawn holds the shared_ptr until serve() ends.
void HttpProxySession::start() {
    touch();
    startHeadDeadline();
    asio::co_spawn(m_context.io, serve(shared_from_this()), asio::detached);
}

// Runs at most once. Closing the streams makes pending reads and writes fail, and cancelling
// m_rateWait wakes a rate wait so checkAborted() can throw. The streams may be null after they are
// handed to the relay.
void HttpProxySession::abort() {
    if (m_aborted)
        return;
    m_aborted = true;
    if (m_client)
        m_client->close();
    if (m_upstream)
        m_upstream->close();
    m_idleTimer.cancel();
    m_rateWait.cancel();
}

void HttpProxySession::checkAborted() const {
    if (m_aborted)
        closeConnection();
}

void HttpProxySession::startHeadDeadline() {
    // Setting the timer's expiry cancels its pending wait, and that handler then returns on the
    // error.
    m_headDeadline = std::chrono::steady_clock::now() + m_context.handshakeTimeout;
    armIdleTimer();
}

// While a head is awaited and its clock runs, the head deadline rules (handshakeTimeout, 15 s by
// default). Otherwise the idle timeout (5 min by default) counts from the last successful read or
// write.
std::chrono::steady_clock::time_point HttpProxySession::deadline() const {
    if (m_waitingForHead && m_headDeadline)
        return *m_headDeadline;
    return m_lastActivity + m_context.idleTimeout;
}

// touch() moves m_lastActivity without re-arming the timer, so the handler checks the deadline
// again when it fires. It aborts only when the deadline has really passed; otherwise it waits for
// the later deadline.
void HttpProxySession::armIdleTimer() {
    m_idleTimer.expires_at(deadline());
    m_idleTimer.async_wait([self = shared_from_this()](const std::error_code &error) {
        if (error || self->m_aborted)
            return;
        if (std::chrono::steady_clock::now() >= self->deadline())
            self->abort();
        else
            self->armIdleTimer();
    });
}

// self holds the session until the coroutine ends. The Refusal is answered after its catch block,
// because co_await may not appear in a handler. After a tunnel is handed over, the relay owns the
// streams and the session does not abort.
asio::awaitable<void> HttpProxySession::serve(std::shared_ptr<HttpProxySession> self) {
    (void)self;
    std::optional<Refusal> refusal;
    bool handedOver = false;
    try {
        handedOver = co_await exchanges();
    } catch (const Refusal &answer) {
        refusal = answer;
    } catch (const std::system_error &) {
        // closed: by the client, a failure or an abort
    }
    // A refusal that comes after an abort is not answered.
    if (refusal && !m_aborted) {
        try {
            co_await refuse(*refusal);
        } catch (const std::system_error &) {
        }
    }
    if (!handedOver)
        abort();
}

// Before each read it waits while the limiter asks for a delay, with checkAborted() after every
// wait. It returns true on end of stream. A read error throws from settle(), so only a clean end
// of stream reports true.
asio::awaitable<bool> HttpProxySession::read(ByteStream &from, std::string &into, const DirectionMeter *limit) {
    std::error_code waited;
    auto token = asio::redirect_error(asio::use_awaitable, waited);
    while (limit) {
        const auto delay = limit->delayBeforeRead();
        if (delay <= std::chrono::steady_clock::duration::zero())
            break;
        m_rateWait.expires_after(delay);
        co_await m_rateWait.async_wait(token);
        checkAborted();
    }
    // The side is told by comparing the stream with the client's stream.
    const bool fromUpstream = &from != m_client.get();
    std::size_t got = 0;
    std::error_code failure;
    try {
        const std::span<std::uint8_t> chunk(m_chunk);
        got = co_await from.readSome(chunk);
    } catch (const std::system_error &error) {
        failure = error.code();
    }
    settle(failure, fromUpstream);
    // Appends at most the size of m_chunk per call.
    into.append(reinterpret_cast<const char *>(m_chunk.data()), got);
    co_return got == 0;
}

// After a read or write: an abort ends the session; a failure on the upstream side (the server,
// or the route to it, failing before it answered) gets the client a 502, one on the client's
// side just ends the connection.
void HttpProxySession::settle(const std::error_code &failure, bool upstreamSide) {
    checkAborted();
    if (failure) {
        if (upstreamSide)
            throw refusalFor(failure);
        closeConnection();
    }
    // Only a successful read or write pushes the idle deadline later.
    touch();
}

asio::awaitable<void> HttpProxySession::write(ByteStream &to, std::string bytes, DirectionMeter meter) {
    const bool toUpstream = &to != m_client.get();
    // m_out holds the bytes so the span stays valid while the write is suspended. The meter
    // records only after the write succeeds, and the swap then frees the buffer's memory.
    m_out = std::move(bytes);
    std::error_code failure;
    try {
        const std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t *>(m_out.data()), m_out.size());
        co_await to.writeAll(out);
    } catch (const std::system_error &error) {
        failure = error.code();
    }
    settle(failure, toUpstream);
    meter.record(m_out.size());
    std::string().swap(m_out);
}

asio::awaitable<void> HttpProxySession::refuse(Refusal refusal) {
    if (m_responseStarted)
        co_return; // the client already has part of a response: only closing tells it something broke
    m_responseStarted = true;
    // The answer has no body and Connection: close; the client's writing side is then finished.
    std::string response = "HTTP/1.1 " + std::to_string(refusal.status) + ' ' + refusal.reason
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Counts downlink bytes without any rate limit.
    const DirectionMeter meter{&m_context.counters.downlinkBytes, nullptr, nullptr};
    auto answering = write(*m_client, std::move(response), meter);
    co_await std::move(answering);
    co_await m_client->finishWriting();
}

// Maps the error from opening or using the upstream. Not allowed gives 403, a time-out gives 504,
// and anything else gives 502.
HttpProxySession::Refusal HttpProxySession::refusalFor(const std::error_code &error) {
    if (error == OutboundError::TargetNotAllowed)
        return {403, "Forbidden"};
    if (error == OutboundError::TimedOut || error == asio::error::timed_out)
        return {504, "Gateway Timeout"};
    return {502, "Bad Gateway"};
}

// Returns true only when a CONNECT tunnel was handed to the relay. Bytes after a head stay in
// m_fromClient as the start of its body or of the next pipelined request.
asio::awaitable<bool> HttpProxySession::exchanges() {
    for (;;) {
        const std::size_t headBytes = co_await readRequestHead();
        if (headBytes == 0)
            co_return false; // the client is done with this connection
        // The head has arrived, so the idle timeout applies again. m_responseStarted is reset so a
        // failure in this exchange can still be answered.
        m_waitingForHead = false;
        m_headDeadline.reset();
        m_responseStarted = false;
        auto head = http::parseRequestHead(std::string_view(m_fromClient).substr(0, headBytes));
        m_fromClient.erase(0, headBytes);
        if (!head)
            throw Refusal{400, "Bad Request"};
        if (head->method == "CONNECT") {
            const auto authority = http::parseAuthority(head->target);
            const auto target = authority ? Target::fromHost(authority->first, authority->second) : std::nullopt;
            if (!target)
                throw Refusal{400, "Bad Request"};
            co_await openTunnel(*target);
            co_return true;
        }
        const auto url = http::parseAbsoluteHttpUrl(head->target);
        const auto target = url ? Target::fromHost(url->host, url->port) : std::nullopt;
        if (!target)
            throw Refusal{400, "Bad Request"};
        // A Target here means the URL parsed. The absolute URL becomes origin-form for the server.
        head->target = url->pathAndQuery;
        auto forwarding = forward(std::move(*head), *target);
        co_await std::move(forwarding);
        // When the connection must close after this response, the client's writing side is
        // finished and the loop stops.
        if (!exchangeDone()) {
            co_await m_client->finishWriting();
            co_return false;
        }
    }
}

asio::awaitable<std::size_t> HttpProxySession::readRequestHead() {
    m_waitingForHead = true;
    for (;;) {
        // The head clock starts with the first byte of each later head. A keep-alive connection
        // that is silent between requests is bound only by the idle timeout.
        if (!m_fromClient.empty() && !m_headDeadline)
            startHeadDeadline();
        if (const std::size_t head = headLength(m_fromClient))
            co_return head;
        // Checked only after headLength() finds no complete head, so a buffer over 32 KiB that
        // holds no head gets 431.
        if (m_fromClient.size() > http::kMaxHeadBytes)
            throw Refusal{431, "Request Header Fields Too Large"};
        const bool ended = co_await read(*m_client, m_fromClient, nullptr);
        // The client closed: before a new head this ends the connection quietly, and mid-head it
        // closes without an answer.
        if (ended)
            co_return 0;
    }
}

asio::awaitable<void> HttpProxySession::openTunnel(const Target &target) {
    // The route decision takes into account whether the client is a peer.
    const RouteChoice choice = m_context.decide(target, m_fromPeer);
    if (choice == RouteChoice::Refuse)
        throw Refusal{403, "Forbidden"};
    auto opening = openUpstream(target, choice);
    co_await std::move(opening);
    m_responseStarted = true; // from here on a failure can only close
    std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const DirectionMeter meter{&m_context.counters.downlinkBytes, nullptr, nullptr};
    auto answering = write(*m_client, std::move(established), meter);
    co_await std::move(answering);
    // Bytes the client sent after its request belong to the tunnel.
    if (!m_fromClient.empty()) {
        // A moved-from string is valid but unspecified, so clear() makes m_fromClient surely
        // empty.
        std::string early = std::move(m_fromClient);
        m_fromClient.clear();
        // Early bytes are counted against the uplink limit of the chosen way.
        auto sending = write(*m_upstream, std::move(early), m_way.uplink);
        co_await std::move(sending);
    }
    // The session's timer stops; the relay gets both streams, the way and the client slot.
    m_idleTimer.cancel();
    m_context.relay(std::move(m_client), std::move(m_upstream), m_way, std::move(m_slot));
}

asio::awaitable<void> HttpProxySession::useUpstream(const Target &target, RouteChoice choice) {
    // The key names the way, the host and the port, as in "route example.com 80". An upstream is
    // reused only for the same key, and the key is stored only once the open succeeds.
    const std::string key = std::string(choice == RouteChoice::Route ? "route " : "direct ") + target.host + ' '
        + std::to_string(target.port);
    if (m_upstream && key == m_upstreamKey)
        co_return;
    // Leftover bytes from a previous upstream must not be read as this server's response.
    m_fromUpstream.clear();
    auto opening = openUpstream(target, choice);
    co_await std::move(opening);
    m_upstreamKey = key;
}

asio::awaitable<void> HttpProxySession::openUpstream(const Target &target, RouteChoice choice) {
    // Any previous upstream is closed first, so at most one stays open.
    if (m_upstream) {
        m_upstream->close();
        m_upstream.reset();
    }
    m_way = m_context.wayFor(choice);
    const OpenRequest request{target, m_fromPeer};
    auto opening = openStream(*m_way.outbound, request);
    OpenedStream opened = co_await std::move(opening);
    // An abort may arrive while the stream is opening; the new stream is then closed before
    // checkAborted() throws.
    if (m_aborted && opened.stream)
        opened.stream->close();
    checkAborted();
    if (opened.error)
        throw refusalFor(opened.error);
    m_upstream = std::move(opened.stream);
}

asio::awaitable<void> HttpProxySession::forward(http::RequestHead head, Target target) {
    // The steps run in order: framing is checked (400), then the route is decided (403), then
    // headers are rebuilt, then the upstream is opened. The request head is sent first, then its
    // body, and then the response head and body are passed back.
    const auto framer = http::BodyFramer::forRequest(head.headers);
    if (!framer)
        throw Refusal{400, "Bad Request"};
    const RouteChoice choice = m_context.decide(target, m_fromPeer);
    if (choice == RouteChoice::Refuse)
        throw Refusal{403, "Forbidden"};
    m_requestBody = *framer;
    m_requestWasHead = head.method == "HEAD";
    // Keep-alive needs HTTP/1.1 without Connection: close. An HTTP/1.0 client is closed after each
    // response.
    m_clientKeepAlive = isVersion11(head.version) && !http::headerHasToken(head.headers, "connection", "close");
    const bool expectsContinue = http::headerHasToken(head.headers, "expect", "100-continue");

    http::Headers headers;
    for (auto &header : http::endToEndHeaders(head.headers)) {
        // This proxy answers "Expect: 100-continue" itself, so the body does not wait on the server.
        if (expectsContinue && header.first.size() == 6 && http::headerValue({header}, "expect"))
            continue;
        headers.push_back(std::move(header));
    }
    if (!http::headerValue(headers, "host")) {
        // Brackets go only around an IPv6 address, as in "[::1]:8080"; a host name is never
        // bracketed.
        const bool bracket = target.address && target.address->is_v6();
        headers.emplace_back("Host", (bracket ? "[" + target.host + "]" : target.host) + ':' + std::to_string(target.port));
    }
    head.headers = std::move(headers);
    std::string requestHead = http::serializeRequest(head);

    co_await useUpstream(target, choice);
    // The 100 Continue goes out only after the upstream is open.
    if (expectsContinue) {
        std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        const DirectionMeter meter{&m_context.counters.downlinkBytes, nullptr, nullptr};
        auto answering = write(*m_client, std::move(goOn), meter);
        co_await std::move(answering);
    }
    auto sending = write(*m_upstream, std::move(requestHead), m_way.uplink);
    co_await std::move(sending);
    co_await sendRequestBody();
    co_await passResponseHead();
    co_await passResponseBody();
}

// Reads from the client under the uplink limit until the framer is done. A bodiless request reads
// nothing. Bytes past the body stay in m_fromClient for the next request.
asio::awaitable<void> HttpProxySession::sendRequestBody() {
    while (!m_requestBody.done()) {
        if (m_fromClient.empty()) {
            const bool ended = co_await read(*m_client, m_fromClient, &m_way.uplink);
            if (ended)
                closeConnection(); // the body stopped short
            continue;
        }
        const std::size_t body = m_requestBody.consume(m_fromClient.data(), m_fromClient.size());
        if (m_requestBody.failed())
            throw Refusal{400, "Bad Request"};
        std::string part = m_fromClient.substr(0, body);
        m_fromClient.erase(0, body);
        auto sending = write(*m_upstream, std::move(part), m_way.uplink);
        co_await std::move(sending);
    }
}

// Passes interim 1xx heads to the client and loops until a final head arrives. A 101 is refused
// because upgrades are not relayed. An interim head leaves m_responseStarted false, so a later
// failure can still get a 502.
asio::awaitable<void> HttpProxySession::passResponseHead() {
    for (;;) {
        std::size_t headBytes = headLength(m_fromUpstream);
        while (headBytes == 0) {
            if (m_fromUpstream.size() > http::kMaxHeadBytes)
                throw Refusal{502, "Bad Gateway"};
            const bool ended = co_await read(*m_upstream, m_fromUpstream, &m_way.downlink);
            if (ended)
                throw Refusal{502, "Bad Gateway"};
            headBytes = headLength(m_fromUpstream);
        }
        auto head = http::parseResponseHead(std::string_view(m_fromUpstream).substr(0, headBytes));
        m_fromUpstream.erase(0, headBytes);
        if (!head || head->status == 101)
            throw Refusal{502, "Bad Gateway"};
        const auto framer = http::BodyFramer::forResponse(head->headers, head->status, m_requestWasHead);
        if (!framer)
            throw Refusal{502, "Bad Gateway"};
        const bool interim = head->status >= 100 && head->status < 200;
        m_responseBody = *framer;
        // The upstream is kept only for HTTP/1.1 with a delimited body and no Connection: close;
        // interim heads keep the previous value.
        m_upstreamReusable = !interim ? isVersion11(head->version) && framer->kind() != http::BodyFramer::Kind::UntilClose
                && !http::headerHasToken(head->headers, "connection", "close")
                                      : m_upstreamReusable;
        m_closeAfterResponse = !m_clientKeepAlive || framer->kind() == http::BodyFramer::Kind::UntilClose;
        head->headers = http::endToEndHeaders(head->headers);
        if (m_closeAfterResponse && !interim)
            head->headers.emplace_back("Connection", "close");
        // The client always gets HTTP/1.1 as the version of the response.
        head->version = "HTTP/1.1";
        m_responseStarted = !interim;
        std::string serialized = http::serializeResponse(*head);
        auto passing = write(*m_client, std::move(serialized), m_way.downlink);
        co_await std::move(passing);
        if (!interim)
            co_return;
    }
}

// Buffered bytes are passed on before the next read. A broken framing or an early close from the
// server only closes the connection, because the client already has the response head.
asio::awaitable<void> HttpProxySession::passResponseBody() {
    while (!m_responseBody.done()) {
        if (!m_fromUpstream.empty()) {
            const std::size_t body = m_responseBody.consume(m_fromUpstream.data(), m_fromUpstream.size());
            if (m_responseBody.failed())
                closeConnection();
            std::string part = m_fromUpstream.substr(0, body);
            m_fromUpstream.erase(0, body);
            auto passing = write(*m_client, std::move(part), m_way.downlink);
            co_await std::move(passing);
            continue;
        }
        const bool ended = co_await read(*m_upstream, m_fromUpstream, &m_way.downlink);
        const bool untilClose = m_responseBody.kind() == http::BodyFramer::Kind::UntilClose;
        if (ended && !untilClose)
            closeConnection(); // the server closed in the middle of the body
        if (!ended)
            continue;
        // An until-close body ends with the server's connection, which then cannot be reused.
        m_upstreamReusable = false;
        if (m_fromUpstream.empty())
            co_return; // the body ends with the server's connection
    }
}

// An upstream that cannot be reused is dropped together with its key and buffered bytes, so the
// next request opens a fresh one. The result tells whether the client connection goes on.
bool HttpProxySession::exchangeDone() {
    if (!m_upstreamReusable && m_upstream) {
        m_upstream->close();
        m_upstream.reset();
        m_upstreamKey.clear();
        m_fromUpstream.clear();
    }
    return !m_closeAfterResponse;
}

} // namespace brimlo::runtime_service
