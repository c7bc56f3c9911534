/*
 * Turns the profile's direct rules into the prefixes of a routing plan, and skips them entirely in
 * global mode. Each range is reduced to its network before deduplication, so ranges that differ
 * only in host bits collapse into one entry.
 */
#include "service/capture_plan.h"

#include "capture/tun/capture_keeper.h"

#include <algorithm>

namespace brimlo::runtime_service {
namespace {

// The network of `range`, host bits cleared, as the routing tables want it.
tun::IpPrefix networkOf(const DirectRules::Range &range) {
    const auto clear = [&](auto bytes) {
        for (std::size_t bit = range.prefixLength; bit < bytes.size() * 8; ++bit)
            bytes[bit / 8] &= std::uint8_t(~(0x80u >> (bit % 8)));
        return bytes;
    };
    const asio::ip::address network =
        range.network.is_v4() ? asio::ip::address(asio::ip::address_v4(clear(range.network.to_v4().to_bytes())))
                              : asio::ip::address(asio::ip::address_v6(clear(range.network.to_v6().to_bytes())));
    return {network, std::uint8_t(range.prefixLength)};
}

} // namespace

tun::RoutingPlan capturePlan(const ServiceProfile &profile, const ClientPreferences &preferences,
                             std::uint32_t outboundMark, std::size_t *omitted) {
    tun::RoutingPlan plan;
    plan.outboundMark = outboundMark;
    std::size_t left = 0;
    if (preferences.routingMode != brimlo::RoutingMode::global && profile.directRules) {
        for (const DirectRules::Range &range : profile.directRules->ranges()) {
            const tun::IpPrefix prefix = networkOf(range);
            if (std::find(plan.directRanges.begin(), plan.directRanges.end(), prefix) != plan.directRanges.end())
                continue;
            // Past the keeper's limit, ranges are only counted; duplicates are dropped before this
            // check and never counted.
            if (plan.directRanges.size() < tun::kMaxKeptDirectRanges)
                plan.directRanges.push_back(prefix);
            else
                ++left;
        }
    }
    if (omitted)
        *omitted = left;
    return plan;
}

} // namespace brimlo::runtime_service
