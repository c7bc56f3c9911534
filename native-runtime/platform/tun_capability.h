#pragma once
// Whether this process may open a TUN device: it holds CAP_NET_ADMIN (root does) and the host
// has /dev/net/tun.

namespace brimlo::runtime_service {

bool hostAllowsTun();

} // namespace brimlo::runtime_service
