/*
 * Implements the out-of-line parts of the records. These are the single shared empty traffic
 * history, RuntimeResponse equality with content comparison of the raw persistent JSON, and the
 * slug and name lookup maps that RuntimeConfiguration builds from its lists.
 */
#include "runtime/schemas/records.h"
#include "protocol/json_text.h"

namespace brimlo {

namespace {

// One static empty list shared by every empty history. isSameObject is therefore true for any two
// empty histories, whether they were default-built or built from an empty list.
const std::shared_ptr<const QList<TrafficSample>> &emptySamples() {
    static const auto samples = std::make_shared<const QList<TrafficSample>>();
    return samples;
}

// The same pointer, including two nulls, counts as equal. If exactly one side is null they differ.
// Otherwise the JSON values are compared in full.
bool sameJson(const SharedJson &left, const SharedJson &right) {
    if (left == right)
        return true;
    return left && right && *left == *right;
}

} // namespace

TrafficHistory::TrafficHistory() : m_samples(emptySamples()) {}

// An empty input is redirected to the shared empty list instead of allocating a new one.
TrafficHistory::TrafficHistory(QList<TrafficSample> samples)
    : m_samples(samples.isEmpty() ? emptySamples()
                                  : std::make_shared<const QList<TrafficSample>>(std::move(samples))) {}

TrafficHistory TrafficHistory::empty() { return TrafficHistory(); }

// persistent goes through sameJson because shared_ptr equality only compares addresses. Two
// separately parsed but identical objects would otherwise differ.
bool RuntimeResponse::operator==(const RuntimeResponse &other) const {
    return status == other.status && trafficHistory == other.trafficHistory &&
           bootstrap == other.bootstrap && preferences == other.preferences &&
           sameJson(persistent, other.persistent);
}

RuntimeConfiguration::RuntimeConfiguration(QList<Host> hosts, QList<EdgeNode> entryNodes, QString activeEntryNode,
                                           TrafficUsage traffic)
    : m_hosts(std::move(hosts)), m_entryNodes(std::move(entryNodes)), m_activeEntryNode(std::move(activeEntryNode)),
      m_traffic(std::move(traffic)) {
    // QHash::insert replaces the value on a repeated key, so duplicates leave the map smaller than
    // its list. For example, two hosts with slug "a" give 2 list entries and 1 map entry.
    m_hostsBySlug.reserve(m_hosts.size());
    for (const Host &host : std::as_const(m_hosts))
        m_hostsBySlug.insert(host.slug, host);
    m_entryNodesByName.reserve(m_entryNodes.size());
    for (const EdgeNode &node : std::as_const(m_entryNodes))
        m_entryNodesByName.insert(node.name, node);
}

} // namespace brimlo
