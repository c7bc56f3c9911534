#include "dataplane/proxies/http_proxy_session.h"

#include "dataplane/relay/relay.h"

namespace brimlo::runtime_service {

namespace {

std::size_t headLength(const std::string &buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos)
        return end + 4;
    const auto bare = buffer.find("\n\n");
    return bare == std::string::npos ? 0 : bare + 2;
}

bool isVersion11(const std::string &version) { return version == "HTTP/1.1"; }

} // namespace

HttpProxySession::HttpProxySession(ProxyContext &context, asio::ip::tcp::socket socket, ClientSlot slot)
    : m_context(context), m_slot(std::move(slot)), m_fromPeer(m_slot.fromPeer()), m_idleTimer(context.io),
      m_rateWait(context.io),
      m_registration(context.registry, this) {
    m_client = std::make_unique<TcpStream>(std::move(socket));
}

void HttpProxySession::start() {
    touch();
    startHeadDeadline();
    readRequestHead();
}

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

void HttpProxySession::startHeadDeadline() {
    m_headDeadline = std::chrono::steady_clock::now() + m_context.handshakeTimeout;
    armIdleTimer();
}

std::chrono::steady_clock::time_point HttpProxySession::deadline() const {
    if (m_waitingForHead && m_headDeadline)
        return *m_headDeadline;
    return m_lastActivity + m_context.idleTimeout;
}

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

void HttpProxySession::read(ByteStream &from, std::string &into, const DirectionMeter *limit,
                            std::function<void(bool ended)> then) {
    if (limit) {
        const auto delay = limit->delayBeforeRead();
        if (delay > std::chrono::steady_clock::duration::zero()) {
            m_rateWait.expires_after(delay);
            m_rateWait.async_wait([self = shared_from_this(), &from, &into, limit, then = std::move(then)](
                                      const std::error_code &error) mutable {
                if (!error && !self->m_aborted)
                    self->read(from, into, limit, std::move(then));
            });
            return;
        }
    }
    const bool fromUpstream = &from != m_client.get();
    from.readSome(asio::buffer(m_chunk), [self = shared_from_this(), &into, fromUpstream,
                                          then = std::move(then)](const std::error_code &error, std::size_t got) {
                      if (self->m_aborted)
                          return;
                      if (error && error != asio::error::eof) {
                          // A server (or the route to it) that fails before answering gets the client a 502.
                          if (fromUpstream)
                              self->failFor(error);
                          else
                              self->abort();
                          return;
                      }
                      self->touch();
                      into.append(self->m_chunk.data(), got);
                      then(error == asio::error::eof);
                  });
}

void HttpProxySession::write(ByteStream &to, std::string bytes, const DirectionMeter &meter, Next then) {
    m_out = std::move(bytes);
    const bool toUpstream = &to != m_client.get();
    to.write(asio::buffer(m_out), [self = shared_from_this(), meter, toUpstream,
                                   then = std::move(then)](const std::error_code &error, std::size_t written) {
        if (self->m_aborted)
            return;
        if (error) {
            if (toUpstream)
                self->failFor(error);
            else
                self->abort();
            return;
        }
        self->touch();
        meter.record(written);
        then();
    });
}

void HttpProxySession::fail(int status, const char *reason) {
    if (m_responseStarted) {
        abort(); // the client already has part of a response: only closing tells it something broke
        return;
    }
    m_responseStarted = true;
    std::string response = "HTTP/1.1 " + std::to_string(status) + ' ' + reason
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const DirectionMeter meter{&m_context.counters.downlinkBytes, nullptr, nullptr};
    write(*m_client, std::move(response), meter, [self = shared_from_this()] {
        self->m_client->shutdownSend();
        self->abort();
    });
}

void HttpProxySession::failFor(const std::error_code &error) {
    if (error == OutboundError::TargetNotAllowed)
        fail(403, "Forbidden");
    else if (error == OutboundError::TimedOut || error == asio::error::timed_out)
        fail(504, "Gateway Timeout");
    else
        fail(502, "Bad Gateway");
}

void HttpProxySession::readRequestHead() {
    m_waitingForHead = true;
    if (!m_fromClient.empty() && !m_headDeadline)
        startHeadDeadline();
    if (const std::size_t head = headLength(m_fromClient)) {
        onRequestHead(head);
        return;
    }
    if (m_fromClient.size() > http::kMaxHeadBytes) {
        fail(431, "Request Header Fields Too Large");
        return;
    }
    read(*m_client, m_fromClient, nullptr, [self = shared_from_this()](bool ended) {
        if (ended) {
            self->abort(); // the client is done with this connection
            return;
        }
        self->readRequestHead();
    });
}

void HttpProxySession::onRequestHead(std::size_t headBytes) {
    m_waitingForHead = false;
    m_headDeadline.reset();
    m_responseStarted = false;
    auto head = http::parseRequestHead(std::string_view(m_fromClient).substr(0, headBytes));
    m_fromClient.erase(0, headBytes);
    if (!head) {
        fail(400, "Bad Request");
        return;
    }
    if (head->method == "CONNECT") {
        const auto authority = http::parseAuthority(head->target);
        const auto target = authority ? Target::fromHost(authority->first, authority->second) : std::nullopt;
        if (!target) {
            fail(400, "Bad Request");
            return;
        }
        openTunnel(*target);
        return;
    }
    const auto url = http::parseAbsoluteHttpUrl(head->target);
    const auto target = url ? Target::fromHost(url->host, url->port) : std::nullopt;
    if (!target) {
        fail(400, "Bad Request");
        return;
    }
    head->target = url->pathAndQuery;
    forward(std::move(*head), *target);
}

void HttpProxySession::openTunnel(const Target &target) {
    const RouteChoice choice = m_context.decide(target, m_fromPeer);
    if (choice == RouteChoice::Refuse) {
        fail(403, "Forbidden");
        return;
    }
    if (m_upstream) {
        m_upstream->close();
        m_upstream.reset();
    }
    m_way = m_context.wayFor(choice);
    m_way.outbound->open(OpenRequest{target, m_fromPeer},
                         [self = shared_from_this()](const std::error_code &error, std::unique_ptr<ByteStream> upstream) {
                             if (self->m_aborted) {
                                 if (upstream)
                                     upstream->close();
                                 return;
                             }
                             if (error) {
                                 self->failFor(error);
                                 return;
                             }
                             self->m_upstream = std::move(upstream);
                             self->m_responseStarted = true; // from here on a failure can only close
                             const DirectionMeter meter{&self->m_context.counters.downlinkBytes, nullptr, nullptr};
                             self->write(*self->m_client, "HTTP/1.1 200 Connection established\r\n\r\n", meter, [self] {
                                 // Bytes the client sent after its request belong to the tunnel.
                                 const auto startRelay = [self] {
                                     self->m_idleTimer.cancel();
                                     RelayEnds ends{std::move(self->m_client), std::move(self->m_upstream),
                                                    self->m_way.uplink, self->m_way.downlink,
                                                    std::move(self->m_slot)};
                                     Relay::start(self->m_context.io, self->m_context.registry, std::move(ends),
                                                  self->m_context.idleTimeout);
                                 };
                                 if (self->m_fromClient.empty()) {
                                     startRelay();
                                     return;
                                 }
                                 std::string early = std::move(self->m_fromClient);
                                 self->m_fromClient.clear();
                                 self->write(*self->m_upstream, std::move(early), self->m_way.uplink, startRelay);
                             });
                         });
}

void HttpProxySession::withUpstream(const Target &target, RouteChoice choice, std::function<void()> then) {
    const std::string key = std::string(choice == RouteChoice::Route ? "route " : "direct ") + target.host + ' '
        + std::to_string(target.port);
    if (m_upstream && key == m_upstreamKey) {
        then();
        return;
    }
    if (m_upstream) {
        m_upstream->close();
        m_upstream.reset();
    }
    m_fromUpstream.clear();
    m_way = m_context.wayFor(choice);
    m_way.outbound->open(OpenRequest{target, m_fromPeer},
                         [self = shared_from_this(), key, then = std::move(then)](const std::error_code &error,
                                                                                 std::unique_ptr<ByteStream> upstream) {
                             if (self->m_aborted) {
                                 if (upstream)
                                     upstream->close();
                                 return;
                             }
                             if (error) {
                                 self->failFor(error);
                                 return;
                             }
                             self->m_upstream = std::move(upstream);
                             self->m_upstreamKey = key;
                             then();
                         });
}

void HttpProxySession::forward(http::RequestHead head, const Target &target) {
    const auto framer = http::BodyFramer::forRequest(head.headers);
    if (!framer) {
        fail(400, "Bad Request");
        return;
    }
    const RouteChoice choice = m_context.decide(target, m_fromPeer);
    if (choice == RouteChoice::Refuse) {
        fail(403, "Forbidden");
        return;
    }
    m_requestBody = *framer;
    m_requestWasHead = head.method == "HEAD";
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
        const bool bracket = target.address && target.address->is_v6();
        headers.emplace_back("Host", (bracket ? "[" + target.host + "]" : target.host) + ':' + std::to_string(target.port));
    }
    head.headers = std::move(headers);
    std::string requestHead = http::serializeRequest(head);

    auto shared = std::make_shared<std::string>(std::move(requestHead));
    withUpstream(target, choice, [self = shared_from_this(), shared, expectsContinue] {
        Next sendHead = [self, shared] {
            self->write(*self->m_upstream, std::move(*shared), self->m_way.uplink, [self] { self->pumpRequestBody(); });
        };
        if (!expectsContinue) {
            sendHead();
            return;
        }
        const DirectionMeter meter{&self->m_context.counters.downlinkBytes, nullptr, nullptr};
        self->write(*self->m_client, "HTTP/1.1 100 Continue\r\n\r\n", meter, std::move(sendHead));
    });
}

void HttpProxySession::pumpRequestBody() {
    if (m_requestBody.done()) {
        readResponseHead();
        return;
    }
    if (!m_fromClient.empty()) {
        const std::size_t body = m_requestBody.consume(m_fromClient.data(), m_fromClient.size());
        if (m_requestBody.failed()) {
            fail(400, "Bad Request");
            return;
        }
        std::string part = m_fromClient.substr(0, body);
        m_fromClient.erase(0, body);
        write(*m_upstream, std::move(part), m_way.uplink, [self = shared_from_this()] { self->pumpRequestBody(); });
        return;
    }
    read(*m_client, m_fromClient, &m_way.uplink, [self = shared_from_this()](bool ended) {
        if (ended) {
            self->abort(); // the body stopped short
            return;
        }
        self->pumpRequestBody();
    });
}

void HttpProxySession::readResponseHead() {
    if (const std::size_t head = headLength(m_fromUpstream)) {
        onResponseHead(head);
        return;
    }
    if (m_fromUpstream.size() > http::kMaxHeadBytes) {
        fail(502, "Bad Gateway");
        return;
    }
    read(*m_upstream, m_fromUpstream, &m_way.downlink, [self = shared_from_this()](bool ended) {
        if (ended) {
            self->fail(502, "Bad Gateway");
            return;
        }
        self->readResponseHead();
    });
}

void HttpProxySession::onResponseHead(std::size_t headBytes) {
    auto head = http::parseResponseHead(std::string_view(m_fromUpstream).substr(0, headBytes));
    m_fromUpstream.erase(0, headBytes);
    if (!head || head->status == 101) {
        fail(502, "Bad Gateway");
        return;
    }
    const auto framer = http::BodyFramer::forResponse(head->headers, head->status, m_requestWasHead);
    if (!framer) {
        fail(502, "Bad Gateway");
        return;
    }
    const bool interim = head->status >= 100 && head->status < 200;
    m_responseBody = *framer;
    m_upstreamReusable = !interim ? isVersion11(head->version) && framer->kind() != http::BodyFramer::Kind::UntilClose
            && !http::headerHasToken(head->headers, "connection", "close")
                                  : m_upstreamReusable;
    m_closeAfterResponse = !m_clientKeepAlive || framer->kind() == http::BodyFramer::Kind::UntilClose;
    head->headers = http::endToEndHeaders(head->headers);
    if (m_closeAfterResponse && !interim)
        head->headers.emplace_back("Connection", "close");
    head->version = "HTTP/1.1";
    m_responseStarted = !interim;
    write(*m_client, http::serializeResponse(*head), m_way.downlink, [self = shared_from_this(), interim] {
        if (interim)
            self->readResponseHead();
        else
            self->pumpResponseBody();
    });
}

void HttpProxySession::pumpResponseBody() {
    if (m_responseBody.done()) {
        finishExchange();
        return;
    }
    if (!m_fromUpstream.empty()) {
        const std::size_t body = m_responseBody.consume(m_fromUpstream.data(), m_fromUpstream.size());
        if (m_responseBody.failed()) {
            abort();
            return;
        }
        std::string part = m_fromUpstream.substr(0, body);
        m_fromUpstream.erase(0, body);
        write(*m_client, std::move(part), m_way.downlink, [self = shared_from_this()] { self->pumpResponseBody(); });
        return;
    }
    read(*m_upstream, m_fromUpstream, &m_way.downlink, [self = shared_from_this()](bool ended) {
        if (!ended || !self->m_fromUpstream.empty()) {
            if (ended && self->m_responseBody.kind() != http::BodyFramer::Kind::UntilClose) {
                self->abort();
                return;
            }
            if (ended)
                self->m_upstreamReusable = false;
            self->pumpResponseBody();
            return;
        }
        if (self->m_responseBody.kind() == http::BodyFramer::Kind::UntilClose) {
            self->m_upstreamReusable = false;
            self->finishExchange();
        } else {
            self->abort(); // the server closed in the middle of the body
        }
    });
}

void HttpProxySession::finishExchange() {
    if (!m_upstreamReusable && m_upstream) {
        m_upstream->close();
        m_upstream.reset();
        m_upstreamKey.clear();
        m_fromUpstream.clear();
    }
    if (m_closeAfterResponse) {
        m_client->shutdownSend();
        abort();
        return;
    }
    readRequestHead();
}

} // namespace brimlo::runtime_service
