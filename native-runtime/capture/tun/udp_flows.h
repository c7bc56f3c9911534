#pragma once
// UDP of TUN capture, carried in user space: each client socket (source address and port) is one
// flow with a datagram channel per way out, the way a SOCKS5 UDP ASSOCIATE is carried: the same
// routing decision per datagram, the same channels, the same counters. Replies come back as
// packets built from the address they came from to the client. Flows are bounded (past the
// bound the one unused longest goes) and expire when idle. I/O thread only.

#include "capture/tun/packet.h"
#include "dataplane/proxies/proxy_context.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>

namespace brimlo::tun {

struct UdpFlowLimits {
    std::size_t maxFlows = 1024;
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
};

class UdpFlows {
public:
    // Writes one whole packet to the tun.
    using PacketSink = std::function<void(std::span<const std::uint8_t>)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    UdpFlows(runtime_service::ProxyContext &context, PacketSink sink, UdpFlowLimits limits = {});
    ~UdpFlows();
    UdpFlows(const UdpFlows &) = delete;
    UdpFlows &operator=(const UdpFlows &) = delete;

    // The name a DNS answer gave an address, if any: a flow to it is then decided by that name
    // (and still carried to the address, so replies come from where the client sent).
    using NameOf = std::function<std::optional<std::string>(const asio::ip::address &)>;
    void setNames(NameOf nameOf) { m_nameOf = std::move(nameOf); }

    // A datagram a client sent (`packet` is UDP).
    void send(const Packet &packet, TimePoint now);
    void expire(TimePoint now);
    void closeAll();
    std::size_t size() const { return m_byClient.size(); }

private:
    struct Flow;
    using Client = std::pair<asio::ip::address, std::uint16_t>;
    using Order = std::list<std::shared_ptr<Flow>>;

    runtime_service::DatagramChannel &channelFor(Flow &flow, runtime_service::RouteChoice choice);
    void release(Order::iterator flow);

    runtime_service::ProxyContext &m_context;
    PacketSink m_sink;
    UdpFlowLimits m_limits;
    NameOf m_nameOf;
    Order m_order; // least recently used first
    std::map<Client, Order::iterator> m_byClient;
};

} // namespace brimlo::tun
