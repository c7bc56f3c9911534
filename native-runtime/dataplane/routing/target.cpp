#include "dataplane/routing/target.h"

#include <algorithm>
#include <cctype>

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kMaxNameLength = 253;

asio::ip::address unmapped(const asio::ip::address &address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}
} // namespace

std::optional<Target> Target::fromHost(std::string_view host, std::uint16_t port) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(host), error);
    if (!error)
        return fromAddress(address, port);
    if (host.empty() || host.size() > kMaxNameLength || !std::all_of(host.begin(), host.end(), isNameCharacter))
        return std::nullopt;
    Target target;
    target.host.reserve(host.size());
    for (char c : host)
        target.host.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    while (!target.host.empty() && target.host.back() == '.')
        target.host.pop_back();
    if (target.host.empty())
        return std::nullopt;
    target.port = port;
    return target;
}

Target Target::fromAddress(const asio::ip::address &address, std::uint16_t port) {
    const asio::ip::address plain = unmapped(address);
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
        return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168)
            || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
    }
    return (address.to_v6().to_bytes()[0] & 0xFE) == 0xFC;
}

bool isLoopbackName(std::string_view name) {
    constexpr std::string_view kLocalhost = "localhost";
    constexpr std::string_view kSuffix = ".localhost";
    return name == kLocalhost
        || (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix);
}

} // namespace brimlo::runtime_service
