#pragma once
// Figures whose colour carries meaning: round-trip times and landing loads. Each band names the
// palette role it is painted in, so the views look the colour up in the current look.

#include <QString>

namespace brimlo {

enum class LatencyBand { positive, warning, danger };
enum class LoadBand { low, medium, high };

// positive up to 119 ms, warning from 120 to 259 ms, danger from 260 ms.
LatencyBand latencyBand(int milliseconds);
// low under 60 %, medium from 60 to under 80 %, high from 80 %.
LoadBand loadBand(double percent);

// Palette role names ("positive", "warning", "danger").
QString latencyRole(int milliseconds);
QString loadRole(double percent);

// Roles of the figures without a band.
inline QString mutedRole() { return QStringLiteral("textTertiary"); }
inline QString offlineRole() { return QStringLiteral("textTertiary"); }

} // namespace brimlo
