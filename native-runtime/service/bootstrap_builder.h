#pragma once
// The bootstrap object (schema version 2): the client release for the client's platform, the
// access state, and — when the device may use the service — the runtime section with entry
// nodes, landing hosts and traffic usage.

#include "protocol/client_version.h"
#include "protocol/json_fwd.h"
#include "service/rtt_prober.h"
#include "service/service_profile.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace brimlo::runtime_service {

struct PublishedRelease {
    ClientVersion latest;
    ClientVersion minimum;
};

// The release the service publishes to a client running `installed`.
PublishedRelease publishedRelease(const ReleaseProfile &release, const ClientVersion &installed);
bool isUpdateRequired(const ReleaseProfile &release, const ClientVersion &installed);

struct EntryNodeReport {
    QString name;
    RttResult rtt;
};

struct BootstrapInputs {
    QString platform;
    ClientVersion installedVersion;
    // Set while the device still has to be authorized: the link to show.
    std::optional<QString> authorizationLink;
    int retryAfterSeconds = 5;
    std::vector<EntryNodeReport> entryNodes;
    QString activeEntryNode;
    // What the route carried in this period beyond the profile's own usage figures.
    std::int64_t carriedUplinkBytes = 0;
    std::int64_t carriedDownlinkBytes = 0;
    std::int64_t nowMs = 0;
};

Json buildBootstrap(const ServiceProfile &profile, const BootstrapInputs &inputs);

} // namespace brimlo::runtime_service
