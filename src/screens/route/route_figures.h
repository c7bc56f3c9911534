#pragma once
// How an entry node's round-trip time and a landing host's load read on the screens: text,
// icon name (of the icon font) and palette role.

#include "runtime/schemas/records.h"

#include <QString>

#include <optional>

namespace brimlo {

enum class RttState { measured, testing, failed };

// Measured whenever a time is present; else testing until the runtime has tried, then failed.
RttState rttState(const EdgeNode &node);

struct FigureLine {
    QString text;
    QString icon;
    QString role;
    bool operator==(const FigureLine &) const = default;
};

// The RTT line of an entry tile in the route selection.
FigureLine entryTileRtt(const EdgeNode &node);
// The entry chip of the home page's route tile: a measured time in the same latency band as
// the entry tile; a configuration without entry nodes says so, and a node not yet chosen
// reads as testing.
FigureLine routeTileEntryRtt(const std::optional<EdgeNode> &node, bool entryNodesListed);

// "地区负载 42%": the load rounded to an integer.
QString loadText(double loadPercent);
// The load line of a landing host; no host or an offline one reads as unavailable.
FigureLine landingLoad(const std::optional<Host> &host);

} // namespace brimlo
