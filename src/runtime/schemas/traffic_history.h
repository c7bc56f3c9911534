#pragma once
// The 60-second speed window that successive replies feed.

#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// The history after one reply or event. Outside connected/disconnecting the window is empty.
// Without replyHistory the status sample is appended when it is newer than the last one;
// with it, current, reply and status samples are merged by whole millisecond, newest winning.
// An unchanged result is `current` itself (isSameObject), so selectors see no change.
TrafficHistory mergeTrafficHistory(const TrafficHistory &current, const ConnectionStatus &status,
                                   const std::optional<QList<TrafficSample>> &replyHistory);

} // namespace brimlo
