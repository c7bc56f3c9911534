/*
 * Maps a round-trip time or a load percentage onto one of three bands, then maps that band onto
 * the name of the palette role it is drawn in.
 */
#include "look/colour_bands.h"

namespace brimlo {

LatencyBand latencyBand(int milliseconds) {
    // With integer thresholds, 119 is the last positive value and 259 the last warning, so 120 is
    // warning and 260 is danger; negative values count as positive.
    if (milliseconds <= 119)
        return LatencyBand::positive;
    if (milliseconds <= 259)
        return LatencyBand::warning;
    return LatencyBand::danger;
}

LoadBand loadBand(double percent) {
    // The comparisons are strict, so exactly 60.0 is medium and 80.0 is high; a NaN fails both
    // tests and lands in high.
    if (percent < 60)
        return LoadBand::low;
    if (percent < 80)
        return LoadBand::medium;
    return LoadBand::high;
}

QString latencyRole(int milliseconds) {
    switch (latencyBand(milliseconds)) {
    case LatencyBand::positive:
        return QStringLiteral("positive");
    case LatencyBand::warning:
        return QStringLiteral("warning");
    case LatencyBand::danger:
        break;
    }
    return QStringLiteral("danger");
}

QString loadRole(double percent) {
    // Loads reuse the latency role names, with low mapping to positive.
    switch (loadBand(percent)) {
    case LoadBand::low:
        return QStringLiteral("positive");
    case LoadBand::medium:
        return QStringLiteral("warning");
    case LoadBand::high:
        break;
    }
    return QStringLiteral("danger");
}

} // namespace brimlo
