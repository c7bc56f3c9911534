#pragma once
// Where a client wants to go: a domain name or an address literal, and a port. Names stay names
// until the side that carries the connection resolves them. Every text a resolver would read as
// an address without asking DNS ("127.1", "2130706433", "0x7f000001", "0177.0.0.1") is an
// address here too, so no decision is taken on a name that is really this machine's address.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace brimlo::runtime_service {

struct Target {
    std::string host;                         // the name in lower case, or the address text
    std::uint16_t port = 0;
    std::optional<asio::ip::address> address; // set when host is an address literal

    // "example.com", "10.0.0.1" and "::1" (with or without brackets) are all accepted; an empty
    // or over-long name, or one with characters no host name has, is not. Trailing dots go.
    static std::optional<Target> fromHost(std::string_view host, std::uint16_t port);
    static Target fromAddress(const asio::ip::address &address, std::uint16_t port);
};

// Loopback, link-local or unspecified ("0.0.0.0" reaches this machine too): services of this
// machine that the LAN must not reach through our proxies.
bool isMachineLocal(const asio::ip::address &address);
// Loopback or unspecified: this very machine.
bool isThisMachine(const asio::ip::address &address);
// RFC 1918, carrier-grade NAT and unique-local IPv6 ranges, plus the machine-local ones.
bool isPrivateOrLocal(const asio::ip::address &address);
// The names of this machine: "localhost", names under ".localhost", and the host's own name
// (also under ".local"), in lower case.
bool isThisMachineName(std::string_view name);
// IPv4 in the numbers-and-dots forms of inet_aton: one to four parts, each decimal, octal
// (leading 0) or hexadecimal (leading 0x), the last part filling the remaining bytes.
std::optional<asio::ip::address_v4> parseNumericIPv4(std::string_view text);

} // namespace brimlo::runtime_service
