/*
 * Parses direct-rules text into domain suffixes and address ranges and answers whether a name or
 * an address falls under them. Each line becomes a CIDR range, a full-length range for a single
 * address, or a host-name suffix; the bundled list is parsed once, on the first call to bundled().
 */
#include "dataplane/routing/direct_rules.h"

#include "dataplane/routing/target.h"

#include <charconv>

namespace brimlo::runtime_service {

extern const char kBundledDirectRules[];

namespace {

// Strips spaces, tabs and carriage returns, so CRLF lines parse like LF ones; an all-blank line
// becomes empty.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Compares whole bytes, then the top bits of the next byte: length 20 checks bytes 0 and 1, then
// byte 2 under mask 0xF0. Lengths 32 and 128 return before indexing past the array. An IPv4
// address never matches an IPv6 range, or the reverse.
bool prefixMatches(const asio::ip::address &address, const asio::ip::address &network, unsigned length) {
    if (address.is_v4() != network.is_v4())
        return false;
    const auto compare = [length](const auto &a, const auto &b) {
        const unsigned whole = length / 8;
        for (unsigned i = 0; i < whole; ++i) {
            if (a[i] != b[i])
                return false;
        }
        const unsigned rest = length % 8;
        if (rest == 0)
            return true;
        const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
        return (a[whole] & mask) == (b[whole] & mask);
    };
    if (address.is_v4())
        return compare(address.to_v4().to_bytes(), network.to_v4().to_bytes());
    return compare(address.to_v6().to_bytes(), network.to_v6().to_bytes());
}

} // namespace

DirectRules DirectRules::parse(std::string_view text) {
    DirectRules rules;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so an error names the line's place
        // in the text.
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const auto fail = [&] {
            throw DirectRulesError("direct rules line " + std::to_string(lineNumber) + ": not a rule: "
                                   + std::string(line));
        };
        const auto slash = line.find('/');
        std::error_code error;
        if (slash != std::string_view::npos) {
            const auto network = asio::ip::make_address(std::string(line.substr(0, slash)), error);
            const std::string_view lengthText = line.substr(slash + 1);
            unsigned length = 0;
            const auto [end, problem] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
            if (error || problem != std::errc() || end != lengthText.data() + lengthText.size() || lengthText.empty()
                || length > (network.is_v4() ? 32u : 128u))
                fail();
            rules.m_ranges.push_back({network, length});
            continue;
        }
        const auto address = asio::ip::make_address(std::string(line), error);
        if (!error) {
            rules.m_ranges.push_back({address, address.is_v4() ? 32u : 128u});
            continue;
        }
        // A leading dot is dropped, so .baidu.com and baidu.com store the same suffix; text that
        // Target::fromHost rejects or reads as an address fails.
        if (line.front() == '.')
            line.remove_prefix(1);
        const auto target = Target::fromHost(line, 0);
        if (!target || target->address)
            fail();
        rules.m_suffixes.insert(target->host);
    }
    return rules;
}

const DirectRules &DirectRules::bundled() {
    static const DirectRules rules = parse(kBundledDirectRules);
    return rules;
}

bool DirectRules::matchesName(std::string_view name) const {
    // Try the name itself, then each parent: a.b.example.cn, b.example.cn, example.cn, cn.
    while (!name.empty()) {
        if (m_suffixes.count(std::string(name)))
            return true;
        const auto dot = name.find('.');
        if (dot == std::string_view::npos)
            break;
        name.remove_prefix(dot + 1);
    }
    return false;
}

bool DirectRules::matchesAddress(const asio::ip::address &address) const {
    for (const Range &range : m_ranges) {
        if (prefixMatches(address, range.network, range.prefixLength))
            return true;
    }
    return false;
}

} // namespace brimlo::runtime_service
