#pragma once
// User-space termination of TUN capture, on the data plane's I/O thread: reads every packet the
// kernel routes into the tun; TCP is redirected to kernel listeners on the tun's own addresses
// (TcpTermination, through the NAT table), UDP is carried in user space (UdpFlows). Both are
// carried by the data plane's routing and ways out, as the SOCKS5 proxy carries them.
// Port 53, UDP and TCP, is answered by the capture's DNS (DnsService).
// IPv6 that the route cannot carry is refused at once (TCP with a reset, UDP with an ICMPv6
// "administratively prohibited"), never sent around it.
// Anything else read from the tun (ICMP, fragments, what does not parse) is dropped.

#include "capture/tun/nat_table.h"
#include "capture/tun/udp_flows.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/address.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace brimlo::tun {

class TcpTermination;
class DnsService;

struct CaptureEngineSettings {
    // The tun's descriptor, opened elsewhere (by the privileged part); the engine owns it.
    int tunDescriptor = -1;
    // The tun's own addresses; the peer of each is the next address on the link.
    asio::ip::address_v4 ipv4 = asio::ip::make_address_v4("198.18.0.1");
    std::optional<asio::ip::address_v6> ipv6 = asio::ip::make_address_v6("fdb7:9e31:c24a::1");
    // Whether the route carries IPv6; otherwise IPv6 is refused at the tun.
    bool carryIpv6 = true;
    NatLimits nat;
    UdpFlowLimits udp;
};

class CaptureEngine final : public std::enable_shared_from_this<CaptureEngine>, public runtime_service::Abortable {
public:
    // Opens the listeners and starts reading. On failure the descriptor is closed.
    static std::shared_ptr<CaptureEngine> start(runtime_service::ProxyContext &context,
                                                const CaptureEngineSettings &settings, std::error_code &error);
    ~CaptureEngine();

    // Stops reading and closes the listeners, the flows and the descriptor.
    void abort() override;

private:
    explicit CaptureEngine(runtime_service::ProxyContext &context, const CaptureEngineSettings &settings);
    void awaitPackets();
    void readPackets();
    void handle(std::span<std::uint8_t> bytes);
    void answerDns(const Packet &packet);
    void handleTcp(std::span<std::uint8_t> bytes, const Packet &packet);
    void write(std::span<const std::uint8_t> bytes);
    void armSweep();

    runtime_service::ProxyContext &m_context;
    CaptureEngineSettings m_settings;
    asio::posix::stream_descriptor m_tun;
    asio::steady_timer m_sweep;
    NatTable m_nat;
    UdpFlows m_udp;
    std::shared_ptr<TcpTermination> m_v4;
    std::shared_ptr<TcpTermination> m_v6;
    std::shared_ptr<DnsService> m_dns;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint8_t> m_reply;
    bool m_aborted = false;
};

} // namespace brimlo::tun
