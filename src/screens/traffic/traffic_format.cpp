/*
 * Turns byte and bit counts into short display text. Whole rates stay in integer arithmetic
 * through roundedQuotient, and decimals go through fixed. The real-valued formatBitRate clamps and
 * rounds before calling the integer one.
 */
#include "screens/traffic/traffic_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimlo {

namespace {

// value / unit rounded to whole units, halves up, without leaving integer arithmetic.
qint64 roundedQuotient(qint64 value, qint64 unit) { return value / unit + (value % unit >= unit - unit / 2 ? 1 : 0); }

// A non-negative real with `decimals` decimals, halves up (as a written number would be).
QString fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Rounds halves up at the chosen precision: 1.25 with one decimal scales to 12.5, floors from
    // 13.0 to 13 and prints as 1.3.
    const double scaled = std::floor(value * scale + 0.5);
    if (decimals == 0)
        return QString::number(qint64(scaled));
    const qint64 whole = qint64(scaled / scale);
    const qint64 fraction = qint64(scaled - double(whole) * scale);
    // The fraction is zero-padded, so 0.05 with two decimals prints as 0.05, not 0.5.
    return QString::number(whole) + QLatin1Char('.') + QString::number(fraction).rightJustified(decimals, QLatin1Char('0'));
}

} // namespace

QString formatBitRate(qint64 b) {
    if (b < 1)
        return QStringLiteral("0 bps");
    if (b < 1'000'000)
        return QString::number(roundedQuotient(b, 1000)) + QStringLiteral(" Kbps");
    if (b <= 999'999'999)
        return QString::number(roundedQuotient(b, 1'000'000)) + QStringLiteral(" Mbps");
    // Counts tenths of a gigabit: 1 234 567 890 gives 12 tenths, because 34 567 890 is under half
    // of 100 000 000, and reads as 1.2 Gbps.
    const qint64 tenths = roundedQuotient(b, 100'000'000);
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QStringLiteral(" Gbps");
}

QString formatBitRate(double b) {
    if (!std::isfinite(b) || b < 0.5)
        return formatBitRate(qint64(0));
    // Values at or past the qint64 maximum are clamped before llround.
    if (b >= double(std::numeric_limits<qint64>::max()))
        return formatBitRate(std::numeric_limits<qint64>::max());
    return formatBitRate(qint64(std::llround(b)));
}

QString formatBytes(qint64 bytes) {
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    // The count stops at TiB, where larger amounts show values above 1024.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(bytes) : fixed(value, 1);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatAxisRate(double bytesPerSecond) {
    const double x = std::isfinite(bytesPerSecond) ? std::max(0.0, bytesPerSecond * 8) : 0.0;
    if (x >= 1e9)
        return fixed(x / 1e9, 0) + QLatin1Char('G');
    if (x >= 1e6)
        return fixed(x / 1e6, 0) + QLatin1Char('M');
    if (x >= 1e3)
        return fixed(x / 1e3, 0) + QLatin1Char('K');
    return fixed(x, 0);
}

} // namespace brimlo
