/*
 * Owns the tun descriptor and works on the ProxyContext's I/O context. It reads packets in batches
 * and sends TCP to redirectTcp and the TcpTermination listeners, port 53 to DnsService, and other
 * UDP to UdpFlows, writing every reply back into the tun. Instances come only from start(), as
 * shared_ptr, because each asynchronous callback holds a weak pointer and returns once m_aborted
 * is set, so abort() ends the read loop and the sweep loop. A timer expires NAT, UDP and DNS state
 * every five seconds.
 */
#include "capture/tun/capture_engine.h"

#include "capture/tun/dns_service.h"
#include "capture/tun/dns_upstream.h"
#include "capture/tun/tcp_redirect.h"
#include "capture/tun/tcp_termination.h"

#include <asio/post.hpp>

#include <unistd.h>

#include <cerrno>

namespace brimlo::tun {

using namespace runtime_service;

namespace {

// Packets handled per readiness before other work gets its turn.
constexpr int kPacketsPerTurn = 64;
// Each tick re-arms the timer, so NAT, UDP and DNS entries past their time are dropped within
// about five seconds.
constexpr auto kSweepInterval = std::chrono::seconds(5);

asio::ip::address nextAddress(const asio::ip::address &address) {
    if (address.is_v4())
        return asio::ip::address_v4(address.to_v4().to_uint() + 1);
    auto bytes = address.to_v6().to_bytes();
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
        if (++*byte != 0)
            break;
    }
    return asio::ip::address_v6(bytes);
}

} // namespace

// m_buffer is large enough for any IP packet that is read. m_reply holds the resets and ICMPv6
// refusals that are built. UdpFlows writes its packets back through write() on this engine.
CaptureEngine::CaptureEngine(ProxyContext &context, const CaptureEngineSettings &settings)
    : m_context(context), m_settings(settings), m_tun(context.io), m_sweep(context.io), m_nat(settings.nat),
      m_udp(context, [this](std::span<const std::uint8_t> bytes) { write(bytes); }, settings.udp),
      m_buffer(kMaxIpLength), m_reply(kIpv6MinimumMtu) {}

CaptureEngine::~CaptureEngine() { abort(); }

// Each step runs only if the previous one left no error. If assign() fails, the descriptor is
// closed here because m_tun never took it; after that, abort() closes it through m_tun. An IPv6
// listener is opened only when an IPv6 address is set and carryIpv6 is true, but the IPv6
// addresses still go into the DNS address lists whenever an address is set.
std::shared_ptr<CaptureEngine> CaptureEngine::start(ProxyContext &context, const CaptureEngineSettings &settings,
                                                     std::error_code &error) {
    error.clear();
    auto engine = std::shared_ptr<CaptureEngine>(new CaptureEngine(context, settings));
    engine->m_tun.assign(settings.tunDescriptor, error);
    if (error) {
        ::close(settings.tunDescriptor);
        return nullptr;
    }
    engine->m_tun.non_blocking(true, error);
    const asio::ip::address v4(settings.ipv4);
    if (!error)
        engine->m_v4 = TcpTermination::open(context, engine->m_nat, v4, nextAddress(v4), error);
    if (!error && settings.ipv6 && settings.carryIpv6) {
        const asio::ip::address v6(*settings.ipv6);
        engine->m_v6 = TcpTermination::open(context, engine->m_nat, v6, nextAddress(v6), error);
    }
    if (error) {
        engine->abort();
        return nullptr;
    }
    engine->m_dns = std::make_shared<DnsService>(context, settings.carryIpv6 && settings.ipv6);
    std::vector<asio::ip::address> own{engine->m_v4->ends().peer}, tun{v4, engine->m_v4->ends().peer};
    if (settings.ipv6) {
        const asio::ip::address v6(*settings.ipv6);
        own.push_back(nextAddress(v6));
        tun.insert(tun.end(), {v6, nextAddress(v6)});
    }
    engine->m_dns->answerOwnAddresses(own, machineResolvers(tun));
    // Holds only a weak pointer, so UdpFlows does not keep DnsService alive, and the lookup gives
    // none once the service is gone.
    engine->m_udp.setNames([dns = std::weak_ptr<DnsService>(engine->m_dns)](const asio::ip::address &address) {
        const auto service = dns.lock();
        return service ? service->memory().nameOf(address, std::chrono::steady_clock::now()) : std::nullopt;
    });
    for (const auto &termination : {engine->m_v4, engine->m_v6})
        if (termination)
            termination->setDns(engine->m_dns);
    // The listeners start only after both have their DNS service.
    engine->m_v4->start();
    if (engine->m_v6)
        engine->m_v6->start();
    engine->awaitPackets();
    engine->armSweep();
    return engine;
}

// Runs once; later calls, including the one from the destructor, return at once.
void CaptureEngine::abort() {
    if (m_aborted)
        return;
    m_aborted = true;
    if (m_v4)
        m_v4->close();
    if (m_v6)
        m_v6->close();
    m_udp.closeAll();
    if (m_dns)
        m_dns->close();
    m_sweep.cancel();
    std::error_code ignored;
    m_tun.close(ignored);
}

// Cancelling the timer in abort() makes the wait finish with an error, which ends the loop.
void CaptureEngine::armSweep() {
    m_sweep.expires_after(kSweepInterval);
    m_sweep.async_wait([weak = weak_from_this()](const std::error_code &error) {
        const auto self = weak.lock();
        if (error || !self || self->m_aborted)
            return;
        const auto now = std::chrono::steady_clock::now();
        self->m_nat.expire(now);
        self->m_udp.expire(now);
        self->m_dns->expire(now);
        self->armSweep();
    });
}

// Waits only for readiness; readPackets() then reads with raw read() calls on the non-blocking
// descriptor.
void CaptureEngine::awaitPackets() {
    m_tun.async_wait(asio::posix::descriptor_base::wait_read, [weak = weak_from_this()](const std::error_code &error) {
        const auto self = weak.lock();
        if (error || !self || self->m_aborted)
            return;
        self->readPackets();
    });
}

// Handles at most 64 iterations per turn, and a retry after EINTR counts as one of them. A read of
// 0 or EAGAIN re-arms the readiness wait. Any other error returns without re-arming, so reading
// stops.
void CaptureEngine::readPackets() {
    for (int count = 0; count < kPacketsPerTurn; ++count) {
        if (m_aborted)
            return;
        const ssize_t size = ::read(m_tun.native_handle(), m_buffer.data(), m_buffer.size());
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0) {
            if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return; // the device is gone; stop() follows
            awaitPackets();
            return;
        }
        handle(std::span<std::uint8_t>(m_buffer.data(), std::size_t(size)));
    }
    // More may be waiting: come back once other work had its turn, without asking the reactor.
    asio::post(m_context.io, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && !self->m_aborted)
            self->readPackets();
    });
}

// The result of the write is ignored.
void CaptureEngine::write(std::span<const std::uint8_t> bytes) {
    if (m_aborted)
        return;
    // A tun write hands the packet to the kernel's input queue at once; when that is full the
    // packet is lost, as on any link.
    [[maybe_unused]] const ssize_t written = ::write(m_tun.native_handle(), bytes.data(), bytes.size());
}

// Packets that do not parse are dropped. Only TCP and UDP are handled; anything else falls
// through.
void CaptureEngine::handle(std::span<std::uint8_t> bytes) {
    const Result<Packet> parsed = parsePacket(bytes);
    if (!parsed)
        return;
    const Packet &packet = *parsed;
    const bool v6 = packet.ip.source.is_v6();
    if (isTcp(packet)) {
        handleTcp(bytes, packet);
    } else if (isUdp(packet)) {
        if (v6 && !m_v6) {
            // Refused at once, so the program turns to IPv4 instead of waiting for an answer.
            const Result<std::size_t> refusal =
                buildIcmpv6Unreachable(bytes, icmpv6::administrativelyProhibited, m_reply);
            if (refusal)
                write(std::span<const std::uint8_t>(m_reply.data(), *refusal));
            return;
        }
        // DNS to any address, the tun's peer included (systemd-resolved is told to ask it).
        if (std::get<UdpHeader>(packet.transport).destinationPort == 53) {
            answerDns(packet);
            return;
        }
        // Other UDP sent to the tun's own listener or peer address is dropped rather than carried.
        const auto &ends = v6 ? m_v6->ends() : m_v4->ends();
        if (packet.ip.destination == ends.listener || packet.ip.destination == ends.peer)
            return;
        m_udp.send(packet, std::chrono::steady_clock::now());
    }
}

// The callback keeps its own copy of the ends, with the payload emptied, and writes nothing if the
// engine is gone or replyPacket returns no bytes.
void CaptureEngine::answerDns(const Packet &packet) {
    // The reply's packet needs the query's ends only; the query's bytes are copied before waiting.
    Packet ends = packet;
    ends.payload = {};
    m_dns->answer(packet.payload, packet.ip.destination,
                  [weak = weak_from_this(), ends](std::vector<std::uint8_t> reply) {
                      const auto self = weak.lock();
                      if (!self)
                          return;
                      const std::vector<std::uint8_t> bytes = DnsService::replyPacket(ends, reply);
                      if (!bytes.empty())
                          self->write(bytes);
                  });
}

// IPv6 with no IPv6 listener keeps the refuse verdict and gets a reset, except that a packet which
// is itself a reset is dropped. The write verdict sends the bytes back into the tun as redirectTcp
// left them.
void CaptureEngine::handleTcp(std::span<std::uint8_t> bytes, const Packet &packet) {
    const bool v6 = packet.ip.source.is_v6();
    TcpVerdict verdict = TcpVerdict::refuse;
    if (v6 && !m_v6) {
        if (std::get<TcpHeader>(packet.transport).flags & tcp_flags::rst)
            return;
    } else {
        verdict = redirectTcp(bytes, packet, v6 ? m_v6->ends() : m_v4->ends(), m_nat, std::chrono::steady_clock::now());
    }
    if (verdict == TcpVerdict::write) {
        write(bytes);
    } else if (verdict == TcpVerdict::refuse) {
        const Result<std::size_t> reset = buildReset(packet, m_reply);
        if (reset)
            write(std::span<const std::uint8_t>(m_reply.data(), *reset));
    }
}

} // namespace brimlo::tun
