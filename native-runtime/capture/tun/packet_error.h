#pragma once
// Every way a packet can be refused by the codec, and the result type its readers return: a value
// or one of these errors, never an exception, so the packet path stays cheap and total.

#include <cstdint>
#include <utility>

namespace brimlo::tun {

enum class PacketError : std::uint8_t {
    none = 0,
    truncated,       // shorter than a header it has or announces
    badVersion,      // the IP version is neither 4 nor 6
    badHeaderLength, // an IPv4 header length below 20 bytes or a TCP data offset below 20 bytes
    lengthMismatch,  // an IP or UDP length field disagrees with the bytes there are
    fragment,        // a fragment (IPv4 MF or offset, IPv6 fragment header): refused, never reassembled
    routingHeader,   // an IPv6 routing header with segments left: its checksum is against another address
    notTcpOrUdp,     // a port rewrite asked of a packet that carries neither
    familyMismatch,  // an address of the other IP family than the packet's
    badOptions,      // options above their limit or not a whole number of words
    tooLarge,        // a packet to build above the IP length limit
    bufferTooSmall,  // the output span cannot hold the packet
    notAnswerable,   // an ICMP error about a packet that may not get one (from a multicast or unspecified source)
};

const char *packetErrorName(PacketError error);

// A value, or the error that prevented it. Reading the value of an error gives a default T.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(PacketError error) : error_(error == PacketError::none ? PacketError::truncated : error) {}

    bool ok() const { return error_ == PacketError::none; }
    explicit operator bool() const { return ok(); }
    PacketError error() const { return error_; }
    const T &value() const { return value_; }
    const T &operator*() const { return value_; }
    const T *operator->() const { return &value_; }

private:
    T value_{};
    PacketError error_ = PacketError::none;
};

} // namespace brimlo::tun
