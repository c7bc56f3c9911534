#pragma once
// The privileged half of TUN capture, what needs CAP_NET_ADMIN: the tun device, reverse-path
// filtering on it, and the policy rules and routes. It parses nothing from the network; the
// data plane gets only the device's descriptor.

#include "capture/tun/routing_plan.h"
#include "capture/tun/tun_device.h"

#include <string>
#include <system_error>

namespace brimlo::tun {

struct CaptureDevice {
    int descriptor = -1; // the tun, for the data plane; the caller owns it
    std::string name;
    unsigned index = 0;
};

// Opens the device and routes this machine's traffic into it. `plan.tunIndex` is filled in.
// On failure nothing stays behind (the device closes, the tagged routing is removed).
CaptureDevice setUpCapture(const TunSettings &settings, RoutingPlan plan, std::error_code &error);
// Removes every tagged rule and route; the device goes when its last descriptor closes.
std::error_code tearDownCapture();

} // namespace brimlo::tun
