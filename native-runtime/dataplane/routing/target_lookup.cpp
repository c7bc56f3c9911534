/*
 * Finds the addresses a Target leads to, taking the first that applies: its own literal address,
 * the fixedNames entry for its host, or one asynchronous resolver call. Every path that succeeds
 * ends in answer, which drops addresses the peer guard closes and reports TargetNotAllowed when
 * none remain.
 */
#include "dataplane/routing/target_lookup.h"

#include "dataplane/routing/outbound.h"

namespace brimlo::runtime_service {

namespace {

// A null guard keeps every address, in the order found.
void answer(const Addresses &found, HostNetworks *peerGuard, const NameResolver::Handler &handler) {
    Addresses open;
    for (const auto &address : found) {
        if (!peerGuard || !peerGuard->closedToPeers(address))
            open.push_back(address);
    }
    if (open.empty())
        handler(make_error_code(OutboundError::TargetNotAllowed), {});
    else
        handler({}, std::move(open));
}

} // namespace

NameResolver::Cancel lookUpTarget(NameResolver &resolver, const asio::any_io_executor &executor, const Target &target,
                  const FixedNames &fixedNames, std::shared_ptr<HostNetworks> peerGuard,
                  NameResolver::Handler handler) {
    if (target.address) {
        answer({*target.address}, peerGuard.get(), handler);
        // The handler has already run; nothing is pending, so the Cancel is empty.
        return {};
    }
    if (const auto fixed = fixedNames.find(target.host); fixed != fixedNames.end()) {
        answer({fixed->second}, peerGuard.get(), handler);
        return {};
    }
    // Guard and handler move into the callback so they live until the lookup ends; a resolver
    // error reaches the handler unfiltered.
    return resolver.resolve(executor, target.host,
                     [peerGuard = std::move(peerGuard), handler = std::move(handler)](const std::error_code &error,
                                                                                     Addresses found) {
                         if (error)
                             handler(error, {});
                         else
                             answer(found, peerGuard.get(), handler);
                     });
}

} // namespace brimlo::runtime_service
