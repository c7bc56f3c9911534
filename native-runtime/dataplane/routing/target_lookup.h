#pragma once
// Where a client's target leads, found once: its own address, a fixed name's address, or one
// lookup. For a client that is not this machine the addresses closed to it are left out; when
// none is left the answer is OutboundError::TargetNotAllowed.

#include "dataplane/routing/host_networks.h"
#include "dataplane/routing/name_resolver.h"
#include "dataplane/routing/target.h"

#include <map>
#include <string>

namespace brimlo::runtime_service {

using FixedNames = std::map<std::string, asio::ip::address>;

// `peerGuard`: set for a client that is not this machine. `handler` may run before this returns.
// The result cuts a running lookup short (empty when there is none to cut).
NameResolver::Cancel lookUpTarget(NameResolver &resolver, const asio::any_io_executor &executor, const Target &target,
                  const FixedNames &fixedNames, std::shared_ptr<HostNetworks> peerGuard,
                  NameResolver::Handler handler);

} // namespace brimlo::runtime_service
