#pragma once
// The capture's DNS: every query that reaches the tun (UDP or TCP, port 53, any address) is
// answered here. A name the routing sends direct (smart mode's direct rules, this machine's
// names) is asked of the server the client asked, on this machine's own path (marked sockets);
// every other name is asked where the route leaves: the query goes through the route's datagram
// path to that server, so no query for a routed name leaves in the clear. A server only this
// network reaches (the home router, another VPN's resolver) means nothing at the far end of the
// route, so it is asked on this machine's path whatever the name. Each answer
// teaches the memory which name its addresses stand for. When the route carries no IPv6, AAAA
// questions get an empty answer, so nothing tries IPv6 around the tunnel. I/O thread only.

#include "capture/tun/dns_memory.h"
#include "capture/tun/dns_message.h"
#include "capture/tun/packet.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace brimlo::tun {

struct DnsServiceLimits {
    std::size_t maxPending = 2048; // forwarded queries waiting for their answer
    std::chrono::steady_clock::duration answerTimeout = std::chrono::seconds(5);
    DnsMemoryLimits memory;
};

class DnsService final : public std::enable_shared_from_this<DnsService> {
public:
    using Reply = std::function<void(std::vector<std::uint8_t>)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    DnsService(runtime_service::ProxyContext &context, bool carryIpv6, DnsServiceLimits limits = {});
    ~DnsService();
    DnsService(const DnsService &) = delete;
    DnsService &operator=(const DnsService &) = delete;

    // A query a client sent to `server`. `reply` runs at most once, later or at once; never for
    // what is not a query, nor when no answer came in time (the client asks again). A query that
    // came over TCP (`stream`) wants the whole answer: one cut short upstream (TC) is asked again
    // of the same server over TCP, on the same way.
    void answer(std::span<const std::uint8_t> query, const asio::ip::address &server, Reply reply, bool stream = false);

    // Queries to one of `own` (the tun's peer addresses, the server systemd-resolved is told to
    // ask) are asked of `upstream` (the machine's own resolvers) instead, its first; with none
    // they get SERVFAIL at once, so the asker turns elsewhere.
    void answerOwnAddresses(std::vector<asio::ip::address> own, std::vector<asio::ip::address> upstream);

    // How the routing decides a name, as for the proxies.
    runtime_service::RouteChoice decideName(const std::string &name);

    DnsMemory &memory() { return m_memory; }
    void expire(TimePoint now);
    void close();

    // A UDP packet from `server`:53 to the client that sent `query` (a parsed packet).
    static std::vector<std::uint8_t> replyPacket(const Packet &query, std::span<const std::uint8_t> payload);

private:
    struct Pending {
        std::uint16_t clientId = 0;
        dns::Question question;
        asio::ip::address server;
        Reply reply;
        TimePoint deadline;
        std::vector<std::uint8_t> streamQuery; // the query of a TCP client, kept to ask again over TCP
    };

    void forward(std::span<const std::uint8_t> query, const dns::Message &parsed, const asio::ip::address &server,
                 runtime_service::RouteChoice choice, Reply reply, bool stream);
    void received(runtime_service::RouteChoice choice, const runtime_service::Target &from, const std::uint8_t *data,
                  std::size_t size);
    void askOverStream(Pending waiting, runtime_service::RouteChoice choice);
    void streamAnswered(runtime_service::RouteChoice choice, const Pending &waiting, std::vector<std::uint8_t> bytes);
    void learn(const dns::Message &answer, TimePoint now);
    runtime_service::DatagramChannel &channelFor(runtime_service::RouteChoice choice);

    runtime_service::ProxyContext &m_context;
    bool m_carryIpv6;
    DnsServiceLimits m_limits;
    DnsMemory m_memory;
    std::unique_ptr<runtime_service::DatagramChannel> m_direct;
    std::unique_ptr<runtime_service::DatagramChannel> m_routed;
    std::vector<asio::ip::address> m_own;
    std::vector<asio::ip::address> m_upstream;
    std::map<std::uint16_t, Pending> m_pending; // by the id sent upstream
    std::mt19937 m_ids;
    bool m_closed = false;
};

// DNS over TCP from a captured client: two-byte lengths, answered one message after the other,
// closed when idle. Holds the client's admission until it ends.
void serveDnsStream(runtime_service::ProxyContext &context, std::shared_ptr<DnsService> service,
                    asio::ip::tcp::socket socket, const asio::ip::address &server, runtime_service::ClientSlot slot);

} // namespace brimlo::tun
