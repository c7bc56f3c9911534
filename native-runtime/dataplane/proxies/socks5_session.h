#pragma once
// One SOCKS5 client: no authentication, CONNECT (then a relay) and UDP ASSOCIATE (datagrams
// through the same routing as streams, for DNS among others). Requests it cannot serve get the
// protocol's refusal and the connection closes; other clients are not affected.

#include "dataplane/proxies/proxy_context.h"
#include "dataplane/proxies/socks5_codec.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <memory>

namespace brimlo::runtime_service {

class Socks5Session final : public std::enable_shared_from_this<Socks5Session>, public Abortable {
public:
    Socks5Session(ProxyContext &context, asio::ip::tcp::socket socket, ClientSlot slot);
    void start();
    void abort() override;

private:
    void readGreeting();
    void readMethods(std::size_t count);
    void readRequest();
    void readAddress(std::uint8_t command, std::uint8_t addressType, std::size_t bytes);
    void connect(const Target &target);
    void associate();
    void receiveDatagram();
    void onClientDatagram(std::size_t size);
    DatagramChannel &channelFor(RouteChoice choice);
    void refuse(socks5::Reply reply);
    void send(std::vector<std::uint8_t> bytes, std::function<void()> then);
    void armIdleTimer();

    ProxyContext &m_context;
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<std::uint8_t, 512> m_buffer{};
    std::vector<std::uint8_t> m_out;
    std::unique_ptr<ByteStream> m_upstream; // connected, waiting for the reply to be sent
    ClientSlot m_slot;
    bool m_fromPeer;
    bool m_aborted = false;

    // UDP ASSOCIATE
    std::unique_ptr<asio::ip::udp::socket> m_udp;
    asio::ip::udp::endpoint m_udpFrom;
    std::optional<asio::ip::udp::endpoint> m_udpClient;
    std::unique_ptr<std::array<std::uint8_t, 65536>> m_datagram;
    std::unique_ptr<DatagramChannel> m_directDatagrams;
    std::unique_ptr<DatagramChannel> m_routedDatagrams;
    std::chrono::steady_clock::time_point m_lastDatagram;

    RegisteredConnection m_registration;
};

} // namespace brimlo::runtime_service
