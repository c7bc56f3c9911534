#pragma once
// What the data plane runs with, from the profile, the client's preferences and this machine:
// the loopback ports, the LAN addresses to share on, the routing policy and the plan's limit.

#include "control/client_preferences.h"
#include "dataplane/data_plane.h"
#include "service/service_profile.h"

#include <cstdint>

namespace brimlo::runtime_service {

// The plan's speed tier applies once the period's usage reached its threshold; bytes per second
// per direction, 0 below the threshold.
std::uint64_t routeRateLimit(const TrafficProfile &traffic, std::uint64_t carriedBytes);

DataPlaneSettings dataPlaneSettings(const ServiceProfile &profile, const ClientPreferences &preferences,
                                    std::uint64_t carriedBytes);

} // namespace brimlo::runtime_service
