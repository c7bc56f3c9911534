#pragma once
// Where the runtime's own check connects, once per capture, to learn whether this machine takes
// what the tun hands it: a redirected connection is new inbound TCP on the tun, which a firewall
// that denies incoming connections drops, and then nothing captured would ever connect. The
// address lies next to the tun's link in the same benchmarking space, so the capture's routes
// send it into the tun like any other destination; the engine takes the connection and closes it
// without carrying it anywhere.

#include <asio/ip/address_v4.hpp>

#include <cstdint>

namespace brimlo::tun {

inline asio::ip::address_v4 inputProbeAddress() { return asio::ip::make_address_v4("198.18.0.5"); }
inline constexpr std::uint16_t kInputProbePort = 9;

} // namespace brimlo::tun
