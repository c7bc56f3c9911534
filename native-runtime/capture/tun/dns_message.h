#pragma once
// The DNS messages the capture answers (RFC 1035): the header, the question section and the
// answer records, read strictly and bounded: every length is checked against the bytes there
// are, a compression pointer must point back before the name that uses it (so no loop can be
// built), names stay within 255 bytes and labels within 63. Replies are built here too.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimlo::tun::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxNameLength = 255; // on the wire, length bytes included
inline constexpr std::size_t kMaxUdpMessage = 65535;

namespace rcode {
inline constexpr std::uint8_t noError = 0;
inline constexpr std::uint8_t formatError = 1;
inline constexpr std::uint8_t serverFailure = 2;
inline constexpr std::uint8_t nameError = 3;
inline constexpr std::uint8_t notImplemented = 4;
inline constexpr std::uint8_t refused = 5;
} // namespace rcode

enum class DnsError : std::uint8_t {
    none = 0,
    truncated,     // shorter than a header, name or record it announces
    badPointer,    // a compression pointer that does not point back before its name
    nameTooLong,   // a name above 255 bytes
    badLabel,      // a label type other than plain or pointer, or a dot inside a label
    trailingBytes, // bytes after the last record the counts announce
    badRecord,     // an IN A or AAAA record of the wrong size, or a CNAME whose name overruns it
};

const char *dnsErrorName(DnsError error);

struct Question {
    std::string name;    // lower case, dotted, no final dot; empty for the root
    std::string spelled; // as the query wrote it (resolvers may vary the case and check it)
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
};

struct Record {
    std::string name;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    // A and AAAA records of class IN: the address they hold; CNAME: the name it points to.
    std::optional<asio::ip::address> address;
    std::string target;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::uint16_t authorityCount = 0;
    std::uint16_t additionalCount = 0;

    bool isResponse() const { return flags & 0x8000; }
    std::uint8_t opcode() const { return std::uint8_t((flags >> 11) & 0x0F); }
    std::uint8_t responseCode() const { return std::uint8_t(flags & 0x0F); }
    bool truncatedFlag() const { return flags & 0x0200; }
};

// Reads a whole message: header, questions, answers, and the authority and additional records
// (checked, not kept).
DnsError parseMessage(std::span<const std::uint8_t> bytes, Message &message);

// The reply to `query` (its first question, its id and its recursion-desired bit): `rcode` and,
// under NOERROR, one record per address of the question's family, each with `ttl`.
std::vector<std::uint8_t> buildReply(const Message &query, std::uint8_t rcode,
                                     const std::vector<asio::ip::address> &addresses = {}, std::uint32_t ttl = 0);

// The reply for a message whose header is readable but whose body is not: its id, FORMERR,
// no question. None for fewer bytes than a header.
std::optional<std::vector<std::uint8_t>> formatErrorReply(std::span<const std::uint8_t> bytes);

// The message id, read and written in place (the first two bytes).
std::uint16_t messageId(std::span<const std::uint8_t> bytes);
void setMessageId(std::span<std::uint8_t> bytes, std::uint16_t id);

} // namespace brimlo::tun::dns
