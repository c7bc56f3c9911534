#pragma once
// The messages between the capture keeper (root) and the service: fixed-size requests over a
// private socket pair, one reply each, the tun's descriptor riding on a reply with SCM_RIGHTS.

#include "capture/tun/capture_keeper.h"
#include "capture/tun/routing_plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace brimlo::tun {

enum class KeeperRequest : std::uint32_t {
    capture = 0x43415054,
    update = 0x55504454,
    release = 0x52454c53,
    control = 0x434f4e4e,
};

struct WirePrefix {
    std::uint8_t v6 = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 16> address{};
};

struct KeeperRequestMessage {
    KeeperRequest request = KeeperRequest::release;
    std::uint32_t mark = 0;
    std::uint8_t ipv6 = 0;
    std::uint16_t rangeCount = 0;
    std::array<WirePrefix, kMaxKeptDirectRanges> ranges{};
    std::uint16_t port = 0; // control: the client's port and process
    std::int64_t pid = 0;
};

// The plan's mark, families and direct ranges into a request; false (error set) when it has more
// ranges than a request carries.
bool encodePlan(KeeperRequest request, const RoutingPlan &plan, KeeperRequestMessage &message, std::error_code &error);
// Back again; false for values a service could not have sent (the keeper trusts no request).
bool decodePlan(const KeeperRequestMessage &message, RoutingPlan &plan);

std::error_code sendRequest(int channel, const KeeperRequestMessage &message);
// The outcome as an errno value, with descriptor attached when it is not -1.
void sendReply(int channel, std::error_code error, int descriptor);
// One reply, with the descriptor it carries (or -1; closed again when the reply is a failure).
std::error_code awaitReply(int channel, int &descriptor);

} // namespace brimlo::tun
