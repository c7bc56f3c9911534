#pragma once
// Where routed connections leave for the internet. Until the tunnel to the service's nodes is
// in place, the built-in service's exit is on this machine: it resolves names and connects
// itself, behind the same interface a tunnel implements.

#include "dataplane/data_plane.h"

#include <asio/ip/address.hpp>

#include <map>
#include <string>

namespace brimlo::runtime_service {

DataPlane::RouteFactory builtInServiceExit(std::map<std::string, asio::ip::address> fixedNames);

} // namespace brimlo::runtime_service
