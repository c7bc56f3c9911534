#pragma once
// The byte layouts of SOCKS version 5 (RFC 1928) that the proxy reads and writes.

#include "dataplane/routing/target.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace brimlo::runtime_service::socks5 {

inline constexpr std::uint8_t kVersion = 5;
inline constexpr std::uint8_t kNoAuthentication = 0x00;
inline constexpr std::uint8_t kNoAcceptableMethod = 0xFF;

enum Command : std::uint8_t { kConnect = 1, kBind = 2, kUdpAssociate = 3 };
enum AddressType : std::uint8_t { kIPv4 = 1, kDomain = 3, kIPv6 = 4 };
enum Reply : std::uint8_t {
    kSucceeded = 0,
    kGeneralFailure = 1,
    kNotAllowed = 2,
    kNetworkUnreachable = 3,
    kHostUnreachable = 4,
    kConnectionRefused = 5,
    kTtlExpired = 6,
    kCommandNotSupported = 7,
    kAddressTypeNotSupported = 8,
};

// Bytes that follow the address type byte: the address and the port. For a domain the first of
// them is the name's length, so `lengthByte` must be given. None for an unknown address type.
std::optional<std::size_t> addressBytes(std::uint8_t addressType, std::uint8_t lengthByte);
// Reads an address and port laid out as above; none when a name is empty or not a host name.
std::optional<Target> decodeAddress(std::uint8_t addressType, const std::uint8_t *bytes, std::size_t size);
// The address type, the address and the port of a target.
std::vector<std::uint8_t> encodeAddress(const Target &target);

std::vector<std::uint8_t> encodeReply(Reply reply, const Target &bound);
// The reply for a failed connection attempt.
Reply replyFor(const std::error_code &error);

struct UdpHeader {
    Target target;
    std::size_t length = 0; // bytes before the payload
};
// None for a fragment (FRAG != 0) or a malformed header: such datagrams are dropped.
std::optional<UdpHeader> decodeUdpHeader(const std::uint8_t *data, std::size_t size);
std::vector<std::uint8_t> encodeUdpHeader(const Target &from);

} // namespace brimlo::runtime_service::socks5
