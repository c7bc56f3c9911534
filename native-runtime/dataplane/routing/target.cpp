#include "dataplane/routing/target.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
// Longer names are refused; the length is checked before trailing dots are stripped, so those dots
// count.
constexpr std::size_t kMaxNameLength = 253;

// "::ffff:a.b.c.d" becomes the IPv4 a.b.c.d; any other address is returned as given, so the
// callers below only test IPv4 ranges once.
asio::ip::address unmapped(const asio::ip::address &address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Spaces, slashes, '@' or ':' make fromHost refuse text that did not parse as an address literal.
bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::string lowerCase(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text)
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

// One part of a numbers-and-dots address, up to `limit`.
std::optional<std::uint32_t> numericPart(std::string_view part, std::uint32_t limit) {
    unsigned base = 10;
    // Both checks need a second character, so a lone "0" stays decimal zero. "0x1F" reads as 31
    // and "017" as 15; a bare "0x" is left empty and refused below.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        // Characters that are not hex digits map to 99, above every base, so they are refused;
        // 'a'..'f' in a decimal or octal part, or '8' in an octal one, fail the base test too.
        const auto digit = unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                    : std::isxdigit(static_cast<unsigned char>(c))
                                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                        : 99);
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value stays at most 0xFFFFFFFF before the next
        // multiply and cannot overflow.
        if (value > limit)
            return std::nullopt;
    }
    return std::uint32_t(value);
}
} // namespace

// A fifth part returns nullopt before it is stored; empty parts, as in "1..2", a trailing dot or
// empty text, are refused by numericPart.
std::optional<asio::ip::address_v4> parseNumericIPv4(std::string_view text) {
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    for (;;) {
        const auto dot = text.find('.');
        if (count == parts.size())
            return std::nullopt;
        parts[count++] = text.substr(0, dot);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // Every part but the last is one byte; the last fills what is left.
        const unsigned bits = index + 1 < count ? 8 : unsigned(32 - 8 * (count - 1));
        // A single part gets all 32 bits, where shifting 1u by 32 would be undefined, so the full
        // mask is written out.
        const std::uint32_t limit = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        const auto part = numericPart(parts[index], limit);
        if (!part)
            return std::nullopt;
        // Part i lands in byte 3-i from the low end: "127.1" gives 127 << 24 | 1, which is
        // 127.0.0.1.
        value = index + 1 < count ? (value | (*part << (24 - 8 * index))) : (value | *part);
    }
    return asio::ip::address_v4(value);
}

std::optional<Target> Target::fromHost(std::string_view host, std::uint16_t port) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(host), error);
    if (!error)
        return fromAddress(address, port);
    // A valid name check on text that is not an address literal; failing it ends the parse.
    if (host.empty() || host.size() > kMaxNameLength || !std::all_of(host.begin(), host.end(), isNameCharacter))
        return std::nullopt;
    // "example.com." and "example.com" give the same Target; text made only of dots ends up empty
    // and is refused.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return std::nullopt;
    // Done after the dots are stripped, so "127.1." is an address as well.
    if (const auto numeric = parseNumericIPv4(host))
        return fromAddress(*numeric, port);
    Target target;
    // Lower case lets fixed-name lookups by host match whatever case the client sent.
    target.host = lowerCase(host);
    target.port = port;
    return target;
}

Target Target::fromAddress(const asio::ip::address &address, std::uint16_t port) {
    const asio::ip::address plain = unmapped(address);
    // The host text comes from the unmapped address, so a mapped literal shows as its IPv4 form.
    return Target{plain.to_string(), port, plain};
}

bool isThisMachine(const asio::ip::address &given) {
    const asio::ip::address address = unmapped(given);
    return address.is_loopback() || address.is_unspecified();
}

bool isMachineLocal(const asio::ip::address &given) {
    const asio::ip::address address = unmapped(given);
    if (address.is_loopback() || address.is_unspecified())
        return true;
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return bytes[0] == 169 && bytes[1] == 254;
    }
    return address.to_v6().is_link_local();
}

bool isPrivateOrLocal(const asio::ip::address &given) {
    const asio::ip::address address = unmapped(given);
    if (isMachineLocal(address))
        return true;
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        // 10/8, 172.16/12, 192.168/16 and the carrier-grade 100.64/10.
        return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168)
            || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
    }
    // fc00::/7: a first byte of 0xFC or 0xFD.
    return (address.to_v6().to_bytes()[0] & 0xFE) == 0xFC;
}

bool isThisMachineName(std::string_view name) {
    constexpr std::string_view kLocalhost = "localhost";
    constexpr std::string_view kSuffix = ".localhost";
    constexpr std::string_view kLocalDomain = ".local";
    // ".localhost" alone fails the length test; the name is compared as given, so a caller must
    // pass it in lower case.
    if (name == kLocalhost || (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix))
        return true;
    // Read each time: the host may be renamed while the runtime runs.
    std::array<char, 256> buffer{};
    // Passing one byte less than the buffer keeps its last zero, so the text is terminated even if
    // the name is cut short.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0')
        return false;
    const std::string own = lowerCase(buffer.data());
    // With an own name of "box", "box" and "box.local" match while "boxer" leaves "er" and does
    // not.
    if (name.size() >= own.size() && name.substr(0, own.size()) == own) {
        const std::string_view rest = name.substr(own.size());
        return rest.empty() || rest == kLocalDomain;
    }
    return false;
}

} // namespace brimlo::runtime_service
