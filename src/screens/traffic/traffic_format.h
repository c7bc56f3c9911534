#pragma once
// The number formats of the traffic figures: rates in bits per second, amounts in binary
// units, and the chart's short axis labels.

#include <QString>
#include <QtGlobal>

namespace brimlo {

// "0 bps" below 1; whole Kbps below 1 000 000; whole Mbps up to 999 999 999; Gbps with one
// decimal above. Halves round up.
QString formatBitRate(qint64 bitsPerSecond);
// A real rate is first rounded to the nearest integer (halves away from zero).
QString formatBitRate(double bitsPerSecond);

// "0 B" below 1; else divided by 1024 at most four times while at least 1024, through B, KiB,
// MiB, GiB and TiB; no decimals in B, one in the others.
QString formatBytes(qint64 bytes);

// A chart axis label of a rate in bytes per second: bits with a G, M or K suffix, or none
// below 1000, rounded to whole numbers; no space, no unit.
QString formatAxisRate(double bytesPerSecond);

} // namespace brimlo
