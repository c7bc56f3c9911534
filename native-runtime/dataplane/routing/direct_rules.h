#pragma once
// Destinations that smart routing sends direct, from a plain-text list (one rule a line):
//
//   # a comment; blank lines are ignored
//   cn                # a domain suffix: cn itself and every name ending in ".cn"
//   .baidu.com        # the same with a leading dot
//   223.5.5.0/24      # an IPv4 or IPv6 range in CIDR form
//   2400:3200::1      # a single address
//
// Names match case-insensitively. Addresses match only address targets: names are never
// resolved here, so a routed name is not looked up on this machine.

#include <asio/ip/address.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brimlo::runtime_service {

class DirectRulesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DirectRules {
public:
    // Throws DirectRulesError naming the first line that is not a rule.
    static DirectRules parse(std::string_view text);
    // The list that ships with the runtime.
    static const DirectRules &bundled();

    bool matchesName(std::string_view name) const;
    bool matchesAddress(const asio::ip::address &address) const;
    bool empty() const { return m_suffixes.empty() && m_ranges.empty(); }

    // As written: the network may carry host bits.
    struct Range {
        asio::ip::address network;
        unsigned prefixLength = 0;
    };
    const std::vector<Range> &ranges() const { return m_ranges; }

private:

    std::unordered_set<std::string> m_suffixes;
    std::vector<Range> m_ranges;
};

} // namespace brimlo::runtime_service
