#pragma once
// The tun device of TUN capture: a layer-3 interface without packet information (each read or
// write is one bare IP packet), named from "brimlo%d" by the kernel, with addresses from a
// reserved range and the link up. It is not persistent: the interface, its addresses and the
// routes through it vanish when the descriptor closes, so a crash leaves no device behind.

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace brimlo::tun {

// What the kernel names the device after ("brimlo0", "brimlo1", ...).
inline constexpr char kTunNamePrefix[] = "brimlo";

struct TunSettings {
    // Benchmarking space (RFC 2544), never used on a real network; the peer is .2.
    asio::ip::address_v4 ipv4 = asio::ip::make_address_v4("198.18.0.1");
    std::uint8_t ipv4Prefix = 30;
    // A unique local address (RFC 4193) of this program's own global ID; none leaves IPv6 off.
    std::optional<asio::ip::address_v6> ipv6 = asio::ip::make_address_v6("fdb7:9e31:c24a::1");
    std::uint8_t ipv6Prefix = 126;
    // The largest an IP packet can be: every TCP connection through the tun ends on this
    // machine, so the MTU never meets a wire, and each packet crossing the tun costs two system
    // calls and a trip through the kernel's stack whatever its size.
    std::uint32_t mtu = 65535;
};

class TunDevice {
public:
    // Creates the device in the calling thread's network namespace. Needs CAP_NET_ADMIN.
    static std::unique_ptr<TunDevice> open(const asio::any_io_executor &executor, const TunSettings &settings,
                                           std::error_code &error);

    const std::string &name() const { return name_; }
    unsigned index() const { return index_; }
    const TunSettings &settings() const { return settings_; }
    // Reads and writes of whole packets; a read buffer smaller than the MTU cuts packets short.
    asio::posix::stream_descriptor &stream() { return stream_; }

private:
    TunDevice(asio::posix::stream_descriptor stream, std::string name, unsigned index, const TunSettings &settings);

    asio::posix::stream_descriptor stream_;
    std::string name_;
    unsigned index_;
    TunSettings settings_;
};

} // namespace brimlo::tun
