/*
 * Validates the runtime section of a bootstrap into a RuntimeConfiguration. Entry nodes, hosts,
 * the active entry node and traffic usage are each checked on their own first. The configuration
 * is then constructed, and its lookup maps are used to reject duplicate names or slugs and an
 * active node that is not among the entry nodes. rttTestsPending reads the same raw JSON
 * separately without validating it, and treats any unexpected shape as nothing pending.
 */
#include "runtime/schemas/runtime_configuration_schema.h"

#include "runtime/schemas/iso_instant.h"
#include "runtime/schemas/schema_rules.h"
#include "runtime/schemas/value_rules.h"
#include "protocol/json_text.h"

#include <QSet>

namespace brimlo {

namespace {

// Counted in code points by codePointCount, not in UTF-16 units.
constexpr qsizetype maxNameLength = 100;

// tcp_rtt_ms may be absent or null, which leaves it empty; otherwise it must be an integer from 1
// to 60000. tcp_rtt_tested is checked with hasMember, so a present null is passed to requireBool
// rather than read as absent. An absent tcp_rtt_tested leaves false.
EdgeNode parseEdgeNode(const Json &object) {
    requireFields(object, QStringLiteral("edge node"), {"name"}, {"tcp_rtt_ms", "tcp_rtt_tested"});
    EdgeNode node;
    node.name = requireNotBlankString(object["name"], QStringLiteral("edge node.name"));
    if (codePointCount(node.name) > maxNameLength)
        failSchema(QStringLiteral("edge node.name 过长"));
    const Json &rtt = memberOrNull(object, "tcp_rtt_ms");
    if (!rtt.is_null())
        node.tcpRttMs = static_cast<int>(requireInt(rtt, QStringLiteral("edge node.tcp_rtt_ms"), 1, 60000));
    if (hasMember(object, "tcp_rtt_tested"))
        node.tcpRttTested = requireBool(object["tcp_rtt_tested"], QStringLiteral("edge node.tcp_rtt_tested"));
    return node;
}

// All four members are required. The name is limited to 100 code points. The slug must also pass
// isValidHostSlug. load_percent must be finite and within 0 to 100 inclusive.
Host parseHost(const Json &object) {
    requireFields(object, QStringLiteral("host"), {"name", "slug", "online", "load_percent"});
    Host host;
    host.name = requireNotBlankString(object["name"], QStringLiteral("host.name"));
    if (codePointCount(host.name) > maxNameLength)
        failSchema(QStringLiteral("host.name 过长"));
    host.slug = requireNotBlankString(object["slug"], QStringLiteral("host.slug"));
    if (!isValidHostSlug(host.slug))
        failSchema(QStringLiteral("host.slug 无效"));
    host.online = requireBool(object["online"], QStringLiteral("host.online"));
    host.loadPercent = requireFiniteNumber(object["load_percent"], QStringLiteral("host.load_percent"));
    if (host.loadPercent < 0 || host.loadPercent > 100)
        failSchema(QStringLiteral("host.load_percent 超出允许范围"));
    return host;
}

// tier.threshold_bytes is validated (at least 0) but not kept. speed_bps must be at least 1.
// resets_at must be non-blank text that parseIsoInstant accepts, and text without an offset is
// taken as UTC.
TrafficUsage parseTraffic(const Json &object) {
    requireFields(object, QStringLiteral("traffic"), {"uplink_bytes", "downlink_bytes", "tier", "resets_at"});
    const QString tierPath = QStringLiteral("traffic.tier");
    const Json &tier = requireObject(object["tier"], tierPath);
    requireFields(tier, tierPath, {"threshold_bytes", "speed_bps"});
    requireInt(tier["threshold_bytes"], QStringLiteral("traffic.tier.threshold_bytes"), 0);
    TrafficUsage usage;
    usage.uplinkBytes = requireInt(object["uplink_bytes"], QStringLiteral("traffic.uplink_bytes"), 0);
    usage.downlinkBytes = requireInt(object["downlink_bytes"], QStringLiteral("traffic.downlink_bytes"), 0);
    usage.speedBps = requireInt(tier["speed_bps"], QStringLiteral("traffic.tier.speed_bps"), 1);
    const QString resetsAt = requireNotBlankString(object["resets_at"], QStringLiteral("traffic.resets_at"));
    usage.resetsAt = parseIsoInstant(resetsAt);
    if (!usage.resetsAt)
        failSchema(QStringLiteral("traffic.resets_at 必须是有效时间"));
    return usage;
}

} // namespace

// An absent or null runtime member yields the default empty configuration. Any other non-object
// value is rejected.
RuntimeConfiguration parseRuntimeConfiguration(const Json &bootstrap) {
    const Json &runtime = memberOrNull(bootstrap, "runtime");
    if (runtime.is_null())
        return RuntimeConfiguration();
    requireObject(runtime, QStringLiteral("bootstrap.runtime"));

    // Missing members read as null so that their own rules name them; a stranger is refused.
    const QString path = QStringLiteral("runtime configuration");
    // All four members are optional at this level, so each one's own check below can name it when
    // it is missing.
    requireFields(runtime, path, {}, {"hosts", "traffic", "active_entry_node", "entry_nodes"});
    const Json &entryNodesValue = memberOrNull(runtime, "entry_nodes");
    // A static empty array, so the reference chosen on the next lines outlives the expression that
    // picks it.
    static const Json noEntryNodes = Json::array();

    const QString entryNodesPath = QStringLiteral("runtime configuration.entry_nodes");
    const Json &entryNodesArray =
        requireArray(entryNodesValue.is_null() ? noEntryNodes : entryNodesValue, entryNodesPath);
    QList<EdgeNode> entryNodes;
    entryNodes.reserve(static_cast<qsizetype>(entryNodesArray.size()));
    for (qsizetype index = 0; index < static_cast<qsizetype>(entryNodesArray.size()); ++index)
        entryNodes.append(parseEdgeNode(requireElementObject(entryNodesArray, index, entryNodesPath)));

    const QString hostsPath = QStringLiteral("runtime configuration.hosts");
    // Unlike entry_nodes, hosts has no fallback: absent or null reaches requireArray as null.
    const Json &hostsArray = requireArray(memberOrNull(runtime, "hosts"), hostsPath);
    QList<Host> hosts;
    hosts.reserve(static_cast<qsizetype>(hostsArray.size()));
    for (qsizetype index = 0; index < static_cast<qsizetype>(hostsArray.size()); ++index)
        hosts.append(parseHost(requireElementObject(hostsArray, index, hostsPath)));

    // Required and must be a string, but it may be empty. An empty value skips the membership
    // check below.
    const QString activeEntryNode = requireString(memberOrNull(runtime, "active_entry_node"),
                                                  QStringLiteral("runtime configuration.active_entry_node"));
    const TrafficUsage traffic =
        parseTraffic(requireObject(memberOrNull(runtime, "traffic"), QStringLiteral("runtime configuration.traffic")));

    // Built before the cross-checks because those checks rely on the maps the constructor fills.
    RuntimeConfiguration configuration(std::move(hosts), std::move(entryNodes), activeEntryNode, traffic);
    // Repeated names collapse in the hash. Two nodes named "x" give a list size of 2 against a map
    // size of 1.
    if (configuration.entryNodesByName().size() != configuration.entryNodes().size())
        failSchema(QStringLiteral("runtime configuration.entry_nodes 包含重复名称"));
    if (!activeEntryNode.isEmpty() && !configuration.entryNodesByName().contains(activeEntryNode))
        failSchema(QStringLiteral("runtime configuration.active_entry_node 不在边缘节点目录中"));
    if (configuration.hostsBySlug().size() != configuration.hosts().size())
        failSchema(QStringLiteral("runtime configuration.hosts 包含重复宿主机 slug"));
    return configuration;
}

// Reads the raw bootstrap without validating it. A missing runtime or a non-array entry_nodes
// gives false. Elements that are not objects are skipped. Any other element counts as pending
// unless tcp_rtt_tested is exactly boolean true. For example, [{"tcp_rtt_tested":true},{}] gives
// true.
bool rttTestsPending(const Json &bootstrap) {
    const Json &runtime = memberOrNull(bootstrap, "runtime");
    const Json &entryNodes = memberOrNull(runtime, "entry_nodes");
    if (!entryNodes.is_array())
        return false;
    for (const Json &node : entryNodes) {
        if (!node.is_object())
            continue;
        const Json &tested = memberOrNull(node, "tcp_rtt_tested");
        if (!(tested.is_boolean() && tested.get<bool>()))
            return true;
    }
    return false;
}

} // namespace brimlo
