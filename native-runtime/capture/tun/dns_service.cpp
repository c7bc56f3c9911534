/*
 * Answers DNS queries caught by the capture, whether they arrive as UDP payloads or over TCP
 * streams, by forwarding them upstream. answer checks the query and decides a route for the asked
 * name. forward gives the query a fresh id and sends it on a direct or a routed datagram channel.
 * received matches each upstream reply to its pending entry by id, server and question, stores its
 * addresses in the DNS memory, and restores the client's id. A truncated UDP reply for a stream
 * client is asked again over TCP through UpstreamExchange, and DnsStream reads length-prefixed
 * queries from a captured TCP connection and writes each reply back.
 */
#include "capture/tun/dns_service.h"

#include "dataplane/routing/open_stream.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>

namespace brimlo::tun {

using namespace runtime_service;

namespace {

constexpr std::uint16_t kDnsPort = 53;

// Compares the lowered names, so an upstream that changes the letter case still matches; the
// spelled names are not compared.
bool sameQuestion(const dns::Question &a, const dns::Question &b) {
    return a.name == b.name && a.type == b.type && a.klass == b.klass;
}

} // namespace

DnsService::DnsService(ProxyContext &context, bool carryIpv6, DnsServiceLimits limits)
    : m_context(context), m_carryIpv6(carryIpv6), m_limits(limits),
      m_memory(limits.memory), m_ids(std::random_device{}()) {}

DnsService::~DnsService() { close(); }

// Late answer and received calls return early once this is set. Clearing m_pending destroys the
// waiting reply callbacks, which drops the references that stream clients' callbacks hold.
void DnsService::close() {
    m_closed = true;
    m_pending.clear();
    if (m_direct)
        m_direct->close();
    if (m_routed)
        m_routed->close();
}

// A query aimed at any address in `own` is sent to the first `upstream` address instead.
void DnsService::answerOwnAddresses(std::vector<asio::ip::address> own, std::vector<asio::ip::address> upstream) {
    m_own = std::move(own);
    m_upstream = std::move(upstream);
}

// Its only caller is forward, and only when the table is full, so expired entries stay until then.
void DnsService::expire(TimePoint now) {
    for (auto entry = m_pending.begin(); entry != m_pending.end();)
        entry = now >= entry->second.deadline ? m_pending.erase(entry) : std::next(entry);
}

// A name that forms a host target is decided like a connection to that host on port 0. Otherwise,
// in Smart mode a name matching the rules goes direct, and everything else is routed.
RouteChoice DnsService::decideName(const std::string &name) {
    if (const auto target = Target::fromHost(name, 0))
        return m_context.decide(*target, false);
    // A name no host has (service labels, the root): the rules still apply to its text.
    if (m_context.policy.mode == RoutingMode::Smart && m_context.policy.rules &&
        m_context.policy.rules->matchesName(name))
        return RouteChoice::Direct;
    return RouteChoice::Route;
}

// `stream` is true for queries that came over TCP; only those keep a copy for a retry over TCP.
void DnsService::answer(std::span<const std::uint8_t> query, const asio::ip::address &server, Reply reply, bool stream) {
    if (m_closed)
        return;
    dns::Message parsed;
    const dns::DnsError error = dns::parseMessage(query, parsed);
    if (error != dns::DnsError::none) {
        // FORMERR is sent only when the QR bit (the top bit of byte 2) is clear, so a malformed
        // response is never answered. Fewer than 12 bytes get no reply at all.
        if (query.size() >= dns::kHeaderSize && !(query[2] & 0x80))
            if (auto refused = dns::formatErrorReply(query))
                reply(std::move(*refused));
        return;
    }
    if (parsed.isResponse())
        return;
    if (parsed.opcode() != 0) {
        reply(dns::buildReply(parsed, dns::rcode::notImplemented));
        return;
    }
    // Anything other than exactly one question and no answers gets FORMERR.
    if (parsed.questions.size() != 1 || parsed.answers.size() != 0) {
        reply(dns::buildReply(parsed, dns::rcode::formatError));
        return;
    }
    const dns::Question &question = parsed.questions.front();
    // When IPv6 is not carried, AAAA queries get an empty NOERROR reply, so the client sees no
    // IPv6 address.
    if (!m_carryIpv6 && question.type == dns::kTypeAaaa) {
        reply(dns::buildReply(parsed, dns::rcode::noError));
        return;
    }
    asio::ip::address asked = server;
    // A query to the capture's own address goes to the first upstream. With no upstream
    // configured, it fails with SERVFAIL.
    if (std::find(m_own.begin(), m_own.end(), server) != m_own.end()) {
        if (m_upstream.empty()) {
            reply(dns::buildReply(parsed, dns::rcode::serverFailure));
            return;
        }
        asked = m_upstream.front();
    }
    const RouteChoice choice = decideName(question.name);
    if (choice == RouteChoice::Refuse) {
        reply(dns::buildReply(parsed, dns::rcode::refused));
        return;
    }
    // Asked on this machine's path, never looked up again by the runtime itself: a local caching
    // resolver (systemd-resolved) would send that lookup's own upstream query back into the tun.
    const bool serverNearby =
        m_context.decide(Target::fromAddress(asked, kDnsPort), false) == RouteChoice::Direct;
    forward(query, parsed, asked, serverNearby ? RouteChoice::Direct : choice, std::move(reply), stream);
}

void DnsService::forward(std::span<const std::uint8_t> query, const dns::Message &parsed,
                         const asio::ip::address &server, RouteChoice choice, Reply reply, bool stream) {
    const auto now = std::chrono::steady_clock::now();
    // At the cap, expired entries are cleared first. If the table is still full, the client gets
    // SERVFAIL.
    if (m_pending.size() >= m_limits.maxPending) {
        expire(now);
        if (m_pending.size() >= m_limits.maxPending) {
            reply(dns::buildReply(parsed, dns::rcode::serverFailure));
            return;
        }
    }
    // An id of our own, so queries of different clients never meet upstream.
    std::uint16_t id = 0;
    // This loop ends only while fewer than 65536 ids are pending, which maxPending must keep true.
    do
        id = std::uint16_t(m_ids());
    while (m_pending.count(id));
    m_pending.emplace(id, Pending{parsed.id, parsed.questions.front(), server, std::move(reply),
                                  now + m_limits.answerTimeout,
                                  stream ? std::vector<std::uint8_t>(query.begin(), query.end()) : std::vector<std::uint8_t>()});
    std::vector<std::uint8_t> bytes(query.begin(), query.end());
    dns::setMessageId(bytes, id);
    // Counts the query's bytes against the chosen way's uplink.
    m_context.wayFor(choice).uplink.record(bytes.size());
    channelFor(choice).send(Target::fromAddress(server, kDnsPort), std::move(bytes));
}

// A channel is opened on first use, one per way, and kept until close. Its receive callback holds
// only a weak pointer, so the channel does not keep the service alive.
DatagramChannel &DnsService::channelFor(RouteChoice choice) {
    auto &channel = choice == RouteChoice::Route ? m_routed : m_direct;
    if (channel)
        return *channel;
    channel = m_context.wayFor(choice).outbound->openDatagrams(false);
    channel->start([weak = weak_from_this(), choice](const Target &from, const std::uint8_t *data, std::size_t size) {
        if (const auto self = weak.lock())
            self->received(choice, from, data, size);
    });
    return *channel;
}

void DnsService::received(RouteChoice choice, const Target &from, const std::uint8_t *data, std::size_t size) {
    if (m_closed)
        return;
    const std::span<const std::uint8_t> bytes(data, size);
    dns::Message answer;
    // Malformed datagrams, non-responses and multi-question replies are dropped; their pending
    // entry stays until expire removes it.
    if (dns::parseMessage(bytes, answer) != dns::DnsError::none || !answer.isResponse() || answer.questions.size() != 1)
        return;
    const auto pending = m_pending.find(answer.id);
    // Only the server asked may answer, and only the question asked.
    if (pending == m_pending.end() || from.port != kDnsPort || !from.address ||
        *from.address != Target::fromAddress(pending->second.server, 0).address ||
        !sameQuestion(answer.questions.front(), pending->second.question))
        return;
    // The entry is erased before the reply runs, which frees its id for new queries.
    Pending waiting = std::move(pending->second);
    m_pending.erase(pending);
    m_context.wayFor(choice).downlink.record(size);
    // A truncated reply with a saved query is asked again over TCP. UDP clients, whose saved query
    // is empty, get the truncated reply as it is, and its TC bit tells them to retry.
    if (answer.truncatedFlag() && !waiting.streamQuery.empty()) {
        askOverStream(std::move(waiting), choice);
        return;
    }
    learn(answer, std::chrono::steady_clock::now());
    std::vector<std::uint8_t> reply(bytes.begin(), bytes.end());
    dns::setMessageId(reply, waiting.clientId);
    waiting.reply(std::move(reply));
}

void DnsService::learn(const dns::Message &answer, TimePoint now) {
    // Every address in the answer stands for the name asked, whatever aliases led to it.
    const std::string &name = answer.questions.front().name;
    for (const dns::Record &record : answer.answers) {
        if (record.address)
            m_memory.remember(*record.address, name, record.ttl, now);
    }
}

// Builds the UDP reply by swapping the query's addresses and ports. The query must hold a
// UdpHeader, since std::get throws otherwise, and an empty vector comes back when the build fails.
std::vector<std::uint8_t> DnsService::replyPacket(const Packet &query, std::span<const std::uint8_t> payload) {
    const auto &udp = std::get<UdpHeader>(query.transport);
    Packet reply;
    reply.ip.source = query.ip.destination;
    reply.ip.destination = query.ip.source;
    reply.ip.protocol = kProtocolUdp;
    reply.ip.hopLimit = 64;
    reply.transport = UdpHeader{udp.destinationPort, udp.sourcePort, 0};
    reply.payload = payload;
    std::vector<std::uint8_t> bytes(packetSize(reply));
    const Result<std::size_t> built = buildPacket(reply, bytes);
    if (!built)
        return {};
    bytes.resize(*built);
    return bytes;
}

namespace {

// One query asked over TCP (RFC 7766: two-byte length, then the message) on a stream the way
// opened, and its one answer; ends by itself when that does not come in time.
class UpstreamExchange final : public std::enable_shared_from_this<UpstreamExchange>, public Abortable {
public:
    using Done = std::function<void(std::vector<std::uint8_t>)>; // the answer; never called without one

    // Frames the query with its two-byte big-endian length. The deadline is set now, but its wait
    // starts only in start, and registering here lets the registry abort the exchange.
    UpstreamExchange(ProxyContext &context, std::vector<std::uint8_t> query, Done done,
                     std::chrono::steady_clock::duration timeout)
        : m_context(context), m_done(std::move(done)), m_timer(context.io) {
        m_out.resize(2 + query.size());
        m_out[0] = std::uint8_t(query.size() >> 8);
        m_out[1] = std::uint8_t(query.size());
        std::copy(query.begin(), query.end(), m_out.begin() + 2);
        m_timer.expires_after(timeout);
        m_context.registry.add(this);
    }
    ~UpstreamExchange() { m_context.registry.remove(this); }

    // Must be called on an object owned by a shared_ptr. The coroutine holds that ownership until
    // the exchange ends.
    void start(Outbound &outbound, const Target &server) {
        m_timer.async_wait([weak = weak_from_this()](const std::error_code &error) {
            if (const auto self = weak.lock(); self && !error)
                self->abort();
        });
        asio::co_spawn(m_context.io, exchange(shared_from_this(), outbound, server), asio::detached);
    }

    // Repeated calls do nothing. Closing the stream makes a pending read or write in exchange
    // fail.
    void abort() override {
        if (m_aborted)
            return;
        m_aborted = true;
        m_timer.cancel();
        if (m_stream)
            m_stream->close();
    }

private:
    // `self` keeps the exchange alive until it ends.
    asio::awaitable<void> exchange(std::shared_ptr<UpstreamExchange> self, Outbound &outbound, Target server) {
        (void)self;
        const OpenRequest request{server, false};
        auto opening = openStream(outbound, request);
        OpenedStream opened = co_await std::move(opening);
        // A failed open, or a timeout during the open, ends the exchange without calling done.
        if (opened.error || !opened.stream || m_aborted) {
            if (opened.stream)
                opened.stream->close();
            abort();
            co_return;
        }
        m_stream = std::move(opened.stream);
        std::vector<std::uint8_t> answer;
        try {
            const std::span<const std::uint8_t> out(m_out);
            co_await m_stream->writeAll(out);
            std::array<std::uint8_t, 2> length{};
            co_await readFull(length);
            const std::size_t size = std::size_t(length[0]) << 8 | length[1];
            // A length below a header's size leaves `answer` empty, so done is not called.
            if (size >= dns::kHeaderSize) {
                answer.assign(size, 0);
                co_await readFull(answer);
            }
        } catch (const std::system_error &) {
            answer.clear();
        }
        // Done runs only for a complete answer read before any timeout. The abort here also stops
        // the timer and closes the stream.
        const bool answered = !answer.empty() && !m_aborted;
        abort();
        if (answered)
            m_done(std::move(answer));
    }

    // Fills `into`; fails at an end of stream before that.
    asio::awaitable<void> readFull(std::span<std::uint8_t> into) {
        std::size_t filled = 0;
        while (filled < into.size()) {
            const std::span<std::uint8_t> rest = into.subspan(filled);
            const std::size_t read = co_await m_stream->readSome(rest);
            // A zero-byte read or an abort is thrown as end of stream and caught in exchange.
            if (read == 0 || m_aborted)
                throw std::system_error(asio::error::eof);
            filled += read;
        }
    }

    ProxyContext &m_context;
    Done m_done;
    asio::steady_timer m_timer;
    std::unique_ptr<ByteStream> m_stream;
    std::vector<std::uint8_t> m_out;
    bool m_aborted = false;
};

} // namespace

// `waiting` moves into the callback, so the client's reply callback lives as long as the exchange.
void DnsService::askOverStream(Pending waiting, RouteChoice choice) {
    // The client's own query, its id and all: the answer goes back as it comes.
    std::vector<std::uint8_t> query = std::move(waiting.streamQuery);
    m_context.wayFor(choice).uplink.record(query.size());
    const Target server = Target::fromAddress(waiting.server, kDnsPort);
    auto exchange = std::make_shared<UpstreamExchange>(
        m_context, std::move(query),
        [weak = weak_from_this(), choice, waiting = std::move(waiting)](std::vector<std::uint8_t> bytes) {
            // The answer is dropped if the service is gone or closed.
            if (const auto self = weak.lock(); self && !self->m_closed)
                self->streamAnswered(choice, waiting, std::move(bytes));
        },
        m_limits.answerTimeout);
    exchange->start(*m_context.wayFor(choice).outbound, server);
}

void DnsService::streamAnswered(RouteChoice choice, const Pending &waiting, std::vector<std::uint8_t> bytes) {
    dns::Message answer;
    // The id is checked against the client's own id, because the query sent over TCP kept it.
    if (dns::parseMessage(bytes, answer) != dns::DnsError::none || !answer.isResponse() || answer.id != waiting.clientId
        || answer.questions.size() != 1 || !sameQuestion(answer.questions.front(), waiting.question))
        return;
    m_context.wayFor(choice).downlink.record(bytes.size());
    learn(answer, std::chrono::steady_clock::now());
    waiting.reply(std::move(bytes));
}

namespace {

constexpr auto kStreamIdle = std::chrono::seconds(10);

// Serves one captured TCP connection to port 53. It reads a two-byte length and that many bytes,
// hands the query to the service, writes the framed reply and then reads the next query, so
// queries are handled one at a time. An error, a size below a header or the idle timeout closes
// the socket, and the ClientSlot is kept for as long as the object lives.
class DnsStream final : public std::enable_shared_from_this<DnsStream>, public Abortable {
public:
    DnsStream(ProxyContext &context, std::shared_ptr<DnsService> service, asio::ip::tcp::socket socket,
              const asio::ip::address &server, ClientSlot slot)
        : m_context(context), m_service(std::move(service)), m_socket(std::move(socket)), m_server(server),
          m_slot(std::move(slot)), m_idle(context.io) {
        m_context.registry.add(this);
    }
    ~DnsStream() { m_context.registry.remove(this); }

    void start() {
        armIdle();
        readLength();
    }

    // Closing the socket makes pending reads and writes fail, and their handlers then drop their
    // references.
    void abort() override {
        std::error_code ignored;
        m_idle.cancel();
        m_socket.close(ignored);
    }

private:
    // Re-arming replaces the previous wait, whose handler then sees an error and does nothing.
    void armIdle() {
        m_idle.expires_after(kStreamIdle);
        m_idle.async_wait([weak = weak_from_this()](const std::error_code &error) {
            if (const auto self = weak.lock(); self && !error)
                self->abort();
        });
    }

    void readLength() {
        asio::async_read(m_socket, asio::buffer(m_length),
                         [self = shared_from_this()](const std::error_code &error, std::size_t) {
                             if (error)
                                 return self->abort();
                             const std::size_t size = std::size_t(self->m_length[0]) << 8 | self->m_length[1];
                             if (size < dns::kHeaderSize)
                                 return self->abort();
                             // The size is at most 65535, from the two length bytes.
                             self->m_message.resize(size);
                             self->readMessage();
                         });
    }

    void readMessage() {
        asio::async_read(m_socket, asio::buffer(m_message), [self = shared_from_this()](const std::error_code &error, std::size_t) {
            if (error)
                return self->abort();
            self->armIdle();
            // The answer keeps the stream; an answer that never comes releases it with the query.
            self->m_service->answer(
                self->m_message, self->m_server, [self](std::vector<std::uint8_t> reply) { self->send(std::move(reply)); }, true);
        });
    }

    void send(std::vector<std::uint8_t> reply) {
        // A reply above 65535 bytes cannot be framed in two length bytes, so the connection is
        // closed.
        if (!m_socket.is_open() || reply.size() > 0xFFFF)
            return abort();
        // The framed reply is kept in a member so the buffer outlives async_write.
        m_out.assign({std::uint8_t(reply.size() >> 8), std::uint8_t(reply.size())});
        m_out.insert(m_out.end(), reply.begin(), reply.end());
        asio::async_write(m_socket, asio::buffer(m_out), [self = shared_from_this()](const std::error_code &error, std::size_t) {
            if (error)
                return self->abort();
            self->readLength();
        });
    }

    ProxyContext &m_context;
    std::shared_ptr<DnsService> m_service;
    asio::ip::tcp::socket m_socket;
    asio::ip::address m_server;
    ClientSlot m_slot;
    asio::steady_timer m_idle;
    std::array<std::uint8_t, 2> m_length{};
    std::vector<std::uint8_t> m_message;
    std::vector<std::uint8_t> m_out;
};

} // namespace

void serveDnsStream(ProxyContext &context, std::shared_ptr<DnsService> service, asio::ip::tcp::socket socket,
                    const asio::ip::address &server, ClientSlot slot) {
    // The DnsStream keeps itself alive through the shared pointers in its handlers; nothing is
    // returned.
    std::make_shared<DnsStream>(context, std::move(service), std::move(socket), server, std::move(slot))->start();
}

} // namespace brimlo::tun
