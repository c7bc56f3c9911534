/*
 * Carries client UDP datagrams from the tun through per-client flows. send decides the route for
 * each datagram, finds or makes the flow keyed by source address and port, moves it to the back of
 * m_order and sends through a channel that channelFor opens lazily for that route. Replies come
 * back through the channel's handler and are built into packets for the sink. m_order owns the
 * flows as shared pointers while m_byClient maps each client to its list node, so release changes
 * both together. The size bound and expire remove flows.
 */
#include "capture/tun/udp_flows.h"

#include <vector>

namespace brimlo::tun {

using namespace runtime_service;

struct UdpFlows::Flow {
    Client client;
    TimePoint lastSeen;
    std::unique_ptr<DatagramChannel> direct;
    std::unique_ptr<DatagramChannel> routed;
    // Set before the channels close, so the reply handler ignores the flow from then on even while
    // it can still lock it.
    bool closed = false;

    void close() {
        closed = true;
        if (direct)
            direct->close();
        if (routed)
            routed->close();
    }
};

namespace {

// The reply's source in the client's family, when it has one.
std::optional<asio::ip::address> replySource(const Target &from, bool v6) {
    if (!from.address)
        return std::nullopt;
    const asio::ip::address &address = *from.address;
    if (address.is_v6() == v6)
        return address;
    if (v6)
        return asio::ip::address(asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()));
    // A v6 source for a v4 client is usable only when v4-mapped; any other v6 source has no v4
    // form and the reply is dropped.
    if (address.to_v6().is_v4_mapped())
        return asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    return std::nullopt;
}

} // namespace

UdpFlows::UdpFlows(ProxyContext &context, PacketSink sink, UdpFlowLimits limits)
    : m_context(context), m_sink(std::move(sink)), m_limits(limits) {}

UdpFlows::~UdpFlows() { closeAll(); }

// Closes the channels, then erases the map entry and the list node; the iterator is invalid
// afterwards.
void UdpFlows::release(Order::iterator flow) {
    (*flow)->close();
    m_byClient.erase((*flow)->client);
    m_order.erase(flow);
}

void UdpFlows::closeAll() {
    while (!m_order.empty())
        release(m_order.begin());
}

void UdpFlows::expire(TimePoint now) {
    // Replies refresh a flow without moving it in the order, so look at every one.
    for (auto flow = m_order.begin(); flow != m_order.end();) {
        // Taken before release, which erases the current node.
        const auto next = std::next(flow);
        if (now - (*flow)->lastSeen >= m_limits.idleTimeout)
            release(flow);
        flow = next;
    }
}

void UdpFlows::send(const Packet &packet, TimePoint now) {
    const auto &udp = std::get<UdpHeader>(packet.transport);
    const Target target = Target::fromAddress(packet.ip.destination, udp.destinationPort);
    RouteChoice choice = m_context.decide(target, false);
    // Only a name that does not parse as an address is decided again; the datagram still goes to
    // `target`, the address.
    if (choice == RouteChoice::Route && m_nameOf) {
        if (const auto name = m_nameOf(*target.address))
            if (const auto byName = Target::fromHost(*name, udp.destinationPort); byName && !byName->address)
                choice = m_context.decide(*byName, false);
    }
    // A refused datagram is dropped before any flow is made or refreshed.
    if (choice == RouteChoice::Refuse)
        return;

    const Client client{packet.ip.source, udp.sourcePort};
    Order::iterator flow;
    if (const auto found = m_byClient.find(client); found != m_byClient.end()) {
        flow = found->second;
        // Moving the node to the back marks it most recently used; splice keeps the iterator
        // stored in m_byClient valid.
        m_order.splice(m_order.end(), m_order, flow);
    } else {
        // At the bound the least recently used flow, at the front, is released; with maxFlows 0 an
        // empty list releases nothing and the new flow is still added.
        if (m_order.size() >= m_limits.maxFlows && !m_order.empty())
            release(m_order.begin());
        auto made = std::make_shared<Flow>();
        made->client = client;
        m_order.push_back(std::move(made));
        flow = std::prev(m_order.end());
        m_byClient.emplace(client, flow);
    }
    (*flow)->lastSeen = now;
    // Uplink counts payload bytes on the way the choice selects, before the channel is opened or
    // used.
    m_context.wayFor(choice).uplink.record(packet.payload.size());
    channelFor(**flow, choice).send(target, std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()));
}

DatagramChannel &UdpFlows::channelFor(Flow &flow, RouteChoice choice) {
    // Route uses the routed channel and every other choice the direct one; each is opened on first
    // use and then reused.
    auto &channel = choice == RouteChoice::Route ? flow.routed : flow.direct;
    if (channel)
        return *channel;
    const ProxyContext::Way way = m_context.wayFor(choice);
    channel = way.outbound->openDatagrams(false);
    // The flow is owned by the order list; the channel's handler must not keep it alive.
    const std::weak_ptr<Flow> weak = *m_byClient.at(flow.client);
    channel->start([weak, meter = way.downlink, sink = m_sink](const Target &from, const std::uint8_t *data,
                                                               std::size_t size) {
        const auto flow = weak.lock();
        if (!flow || flow->closed)
            return;
        // The reply's family follows the client's own address, so it answers the packet the client
        // sent.
        const bool v6 = flow->client.first.is_v6();
        const std::optional<asio::ip::address> source = replySource(from, v6);
        if (!source)
            return;
        Packet reply;
        reply.ip.source = *source;
        reply.ip.destination = flow->client.first;
        reply.ip.protocol = kProtocolUdp;
        reply.ip.hopLimit = 64;
        // Addressed from the replying port to the client's source port.
        reply.transport = UdpHeader{from.port, flow->client.second, 0};
        reply.payload = {data, size};
        std::vector<std::uint8_t> bytes(packetSize(reply));
        // buildPacket reports the bytes written; a failed build drops the reply without counting
        // it or refreshing the flow.
        const Result<std::size_t> built = buildPacket(reply, bytes);
        if (!built)
            return;
        meter.record(size);
        // Refreshed from the steady clock rather than a caller's time, and without moving the flow
        // in m_order.
        flow->lastSeen = std::chrono::steady_clock::now();
        sink(std::span<const std::uint8_t>(bytes.data(), *built));
    });
    return *channel;
}

} // namespace brimlo::tun
