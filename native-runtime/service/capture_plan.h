#pragma once
// The routing the keeper sets up for TUN capture, from the profile and the client's preferences:
// in smart mode the direct rules' address ranges are thrown back to the main table, so the kernel
// sends them direct without a trip through the tun; global mode throws none of them.

#include "capture/tun/routing_plan.h"
#include "protocol/client_preferences.h"
#include "service/service_profile.h"

#include <cstdint>

namespace brimlo::runtime_service {

// Past the keeper's limit, the further ranges still go direct, decided by the data plane after
// the tun; `omitted` tells how many.
tun::RoutingPlan capturePlan(const ServiceProfile &profile, const ClientPreferences &preferences,
                             std::uint32_t outboundMark, std::size_t *omitted = nullptr);

} // namespace brimlo::runtime_service
