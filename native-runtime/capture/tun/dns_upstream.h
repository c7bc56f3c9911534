#pragma once
// The machine's own resolvers, for queries sent to the capture's own DNS address (the tun's
// peer, which systemd-resolved is told to ask): they name no server of their own. The servers of
// /etc/resolv.conf; behind resolved's local listener (only loopback servers there), the uplinks'
// servers that resolved lists in a file of its own. Loopback addresses and `excluded` (the
// tun's addresses, which would ask the capture itself) are left out.

#include <asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brimlo::tun {

inline constexpr char kSystemResolvConf[] = "/etc/resolv.conf";
inline constexpr char kResolvedUplinkConf[] = "/run/systemd/resolve/resolv.conf";

// The "nameserver" addresses of resolv.conf text, in order, minus loopback and `excluded`.
std::vector<asio::ip::address> resolversIn(std::string_view text, const std::vector<asio::ip::address> &excluded);

// From the first of `files` that names any.
std::vector<asio::ip::address> machineResolvers(const std::vector<asio::ip::address> &excluded,
                                                const std::vector<std::string> &files = {kSystemResolvConf,
                                                                                         kResolvedUplinkConf});

} // namespace brimlo::tun
