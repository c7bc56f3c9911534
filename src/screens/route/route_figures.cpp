/*
 * Turns node and host records into FigureLine triples of localised text, icon name and palette
 * role. rttState classifies an entry node once, and both the entry tile and the home route tile
 * branch on it. Latency and load roles come from the colour bands.
 */
#include "screens/route/route_figures.h"

#include "copy/client_copy.h"
#include "look/colour_bands.h"

#include <cmath>

namespace brimlo {

RttState rttState(const EdgeNode &node) {
    // Any present time counts as measured, whatever tcpRttTested says.
    if (node.tcpRttMs)
        return RttState::measured;
    return node.tcpRttTested ? RttState::failed : RttState::testing;
}

FigureLine entryTileRtt(const EdgeNode &node) {
    switch (rttState(node)) {
    case RttState::measured:
        return {ClientCopy::text(u"entry_node_rtt_value", {{QStringLiteral("milliseconds"), *node.tcpRttMs}}),
                QStringLiteral("network_check"), latencyRole(*node.tcpRttMs)};
    case RttState::failed:
        return {ClientCopy::text(u"entry_node_rtt_failed"), QStringLiteral("error_outline"),
                QStringLiteral("danger")};
    case RttState::testing:
        break;
    }
    return {ClientCopy::text(u"entry_node_rtt_testing"), QStringLiteral("speed"), mutedRole()};
}

FigureLine routeTileEntryRtt(const std::optional<EdgeNode> &node, bool entryNodesListed) {
    const QString icon = QStringLiteral("network_check");
    // Checked first, so a configuration without entry nodes never reads as testing.
    if (!entryNodesListed)
        return {ClientCopy::text(u"route_entry_rtt_none"), icon, mutedRole()};
    if (!node || rttState(*node) == RttState::testing)
        return {ClientCopy::text(u"route_entry_rtt_testing"), icon, mutedRole()};
    if (rttState(*node) == RttState::failed)
        return {ClientCopy::text(u"route_entry_rtt_failed"), icon, QStringLiteral("danger")};
    return {ClientCopy::text(u"route_entry_rtt_value", {{QStringLiteral("milliseconds"), *node->tcpRttMs}}), icon,
            latencyRole(*node->tcpRttMs)};
}

QString loadText(double loadPercent) {
    // Example: 41.5 rounds half away from zero to 42, giving the label, a space, then 42%.
    return ClientCopy::text(u"landing_node_load") + QLatin1Char(' ') + QString::number(std::llround(loadPercent)) +
           QLatin1Char('%');
}

FigureLine landingLoad(const std::optional<Host> &host) {
    // A host that is absent or offline shows the offline line, and its load is ignored.
    if (!host || !host->online)
        return {ClientCopy::text(u"landing_node_offline"), QStringLiteral("cloud_off"), offlineRole()};
    return {loadText(host->loadPercent), QStringLiteral("speed"), loadRole(host->loadPercent)};
}

} // namespace brimlo
