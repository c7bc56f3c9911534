/*
 * Turns a second count into zero-padded clock fields, leaving out the hours field while it is
 * zero.
 */
#include "screens/home/protected_time.h"

namespace brimlo {

QString formatProtectedTime(qint64 seconds) {
    if (seconds < 1)
        return QStringLiteral("00:00");
    // For example 3725 seconds gives 1 hour, 2 minutes and 5 seconds, shown as 01:02:05.
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    auto twoDigits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

} // namespace brimlo
