/*
 * Holds the panels' numeric layout rules and the one formatter the animated figures use; format
 * picks the rate formatter for "bitRate" and treats any other kind as bytes.
 */
#include "screens/traffic/traffic_rules.h"

#include "screens/traffic/traffic_format.h"

#include <cmath>
#include <limits>

namespace brimlo {

bool metricTilesInRow(double width, double textScale) { return width >= 320 && textScale < 1.5; }

bool kernelHeaderInRow(double width, double textScale) { return width >= 400 && textScale < 1.25; }

QString TrafficRules::format(const QString &kind, double value) {
    if (kind == QLatin1String("bitRate"))
        return formatBitRate(value);
    // Non-finite values show as 0 B, and values at or past the qint64 maximum are clamped to it.
    const double rounded = std::isfinite(value) ? std::round(value) : 0;
    const qint64 bytes = rounded >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                               : qint64(rounded);
    return formatBytes(bytes);
}

int chartHeight(bool compact) { return compact ? 148 : 176; }

int metricDividerHeight(bool compact) { return compact ? 58 : 68; }

} // namespace brimlo

#include "moc_traffic_rules.cpp"
