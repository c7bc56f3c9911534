/*
 * Wraps the fixed-name map in a route factory that owns it and builds a direct outbound on each
 * I/O context it is given.
 */
#include "service/service_exit.h"

#include "dataplane/routing/direct_outbound.h"

namespace brimlo::runtime_service {

DataPlane::RouteFactory builtInServiceExit(std::map<std::string, asio::ip::address> fixedNames) {
    return [fixedNames = std::move(fixedNames)](asio::io_context &io) -> std::unique_ptr<Outbound> {
        return std::make_unique<DirectOutbound>(io, fixedNames);
    };
}

} // namespace brimlo::runtime_service
