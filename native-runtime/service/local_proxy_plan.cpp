/*
 * Derives the data plane settings from the profile, the preferences and the machine's LAN
 * addresses, with the route rate limit taken from the traffic tier.
 */
#include "service/local_proxy_plan.h"

#include "desktop/lan_addresses.h"

namespace brimlo::runtime_service {

std::uint64_t routeRateLimit(const TrafficProfile &traffic, std::uint64_t carriedBytes) {
    // Usage counts both directions plus the bytes carried beyond the profile's own figures.
    const auto used = std::uint64_t(traffic.uplinkBytes) + std::uint64_t(traffic.downlinkBytes) + carriedBytes;
    if (used < std::uint64_t(traffic.thresholdBytes))
        return 0;
    // speed_bps counts bits.
    return std::max<std::uint64_t>(1, std::uint64_t(traffic.speedBps) / 8);
}

DataPlaneSettings dataPlaneSettings(const ServiceProfile &profile, const ClientPreferences &preferences,
                                    std::uint64_t carriedBytes) {
    DataPlaneSettings settings;
    settings.socksPort = profile.localProxyPorts.socks;
    settings.httpPort = profile.localProxyPorts.http;
    settings.policy.mode =
        preferences.routingMode == brimlo::RoutingMode::global ? RoutingMode::Global : RoutingMode::Smart;
    settings.policy.rules = profile.directRules;
    settings.routeBytesPerSecond = routeRateLimit(profile.traffic, carriedBytes);
    if (preferences.lanSharingEnabled) {
        // The address the client's dialog shows, and only that one.
        const QStringList offered = brimlo::sharingLanAddresses(brimlo::systemLanInterfaces());
        std::error_code error;
        const auto address =
            offered.isEmpty() ? asio::ip::address_v4() : asio::ip::make_address_v4(offered.first().toStdString(), error);
        if (!offered.isEmpty() && !error)
            settings.lanAddresses.push_back(address);
    }
    return settings;
}

} // namespace brimlo::runtime_service
