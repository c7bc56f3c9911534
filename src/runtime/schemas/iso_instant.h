#pragma once
// ISO 8601 instants as the service writes reset times.

#include <QDateTime>
#include <QString>
#include <optional>

namespace brimlo {

// A date (YYYY-MM-DD or YYYYMMDD) with optional time (T or space, HH[:MM[:SS[.fraction]]])
// and optional offset (Z or ±HH[:MM]). A text without offset is read as UTC. Calendar and
// clock fields must be in range. Gives the instant in UTC (millisecond precision), or none.
std::optional<QDateTime> parseIsoInstant(const QString &text);

} // namespace brimlo
