#pragma once
// What the service side looks like to this runtime: entry nodes, landing hosts, traffic usage,
// the published client release, whether the device must be authorized, and test knobs (slow or
// failing commands). The built-in default lets a fresh install work without any network; a JSON
// file named by BRIMLO_RUNTIME_PROFILE describes other situations (format: README.md).

#include "platform/environment_variables.h"
#include "protocol/command_error.h"
#include "protocol/client_version.h"
#include "protocol/json_fwd.h"
#include "protocol/runtime_method.h"
#include "dataplane/routing/direct_rules.h"
#include "tunnel/node_credentials.h"

#include <asio/ip/address.hpp>

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "protocol/runtime_contract.h"

namespace brimlo::runtime_service {

struct LocalProxyPortsProfile {
    std::uint16_t socks = contract::defaultSocksPort;
    std::uint16_t http = contract::defaultHttpPort;
};

struct EntryNodeProfile {
    QString name;
    // Where the node listens. Without an address the runtime runs the node itself, on loopback.
    std::optional<QString> host;
    quint16 port = 0;
    // How to talk to it; a node given without them can be probed but carries nothing.
    std::optional<tunnel::NodeCredentials> credentials;
};

struct HostProfile {
    QString name;
    QString slug;
    bool online = true;
    double loadPercent = 0;
    // The landing host as a node; without an address the runtime runs it itself, on loopback.
    std::optional<QString> host;
    quint16 port = 0;
    std::optional<tunnel::NodeCredentials> credentials;
};

struct TrafficProfile {
    std::int64_t uplinkBytes = 0;
    std::int64_t downlinkBytes = 0;
    std::int64_t thresholdBytes = 0;
    std::int64_t speedBps = 1;
    std::optional<QString> resetsAt; // ISO 8601; default: the first day of next month, UTC
};

struct AccessProfile {
    bool authorizationRequired = false;
    int retryAfterSeconds = 5;
};

enum class UpdateLevel { Current, Optional, Required };

struct ReleaseProfile {
    // Relative to the version the client reports, unless explicit versions are given.
    UpdateLevel update = UpdateLevel::Current;
    std::optional<ClientVersion> latestVersion;
    std::optional<ClientVersion> minimumVersion;
    std::optional<QString> downloadUrl;
    std::optional<QString> releaseNotes;
};

struct TunnelTimingProfile {
    int startMs = 200; // how long "starting" lasts once the entry node answered
    int stopMs = 100;  // how long "stopping" lasts
};

struct ServiceProfile {
    AccessProfile access;
    ReleaseProfile release;
    std::vector<EntryNodeProfile> entryNodes;
    std::vector<HostProfile> hosts;
    TrafficProfile traffic;
    TunnelTimingProfile tunnel;
    std::map<RuntimeMethod, int> delaysMs;          // method -> delay before it is handled
    std::map<RuntimeMethod, CommandError> failures; // method -> the refusal it answers with
    std::optional<QString> echConfigList;           // fixed list instead of a freshly issued one
    // Destinations smart routing sends direct; the bundled list unless the profile gives its own.
    std::shared_ptr<const DirectRules> directRules;
    // Names the built-in service's exit answers itself instead of asking the resolver.
    std::map<std::string, asio::ip::address> exitHosts;
    LocalProxyPortsProfile localProxyPorts;
};

class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ServiceProfile defaultServiceProfile();
// The default profile with the sections of `value` replacing its own. Throws ProfileError.
ServiceProfile parseServiceProfile(const Json &value);
ServiceProfile loadServiceProfile(const QString &path);
// The profile named by the environment variable, or the default one, with the proxy ports of
// the environment.
ServiceProfile serviceProfileFromEnvironment();

} // namespace brimlo::runtime_service
