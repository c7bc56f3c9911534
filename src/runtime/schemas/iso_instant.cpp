/*
 * Parses ISO 8601 text into a UTC QDateTime. One regular expression with named groups accepts the
 * basic and extended date forms and an optional time and offset. The fields are then range-checked
 * through QDate and explicit limits. Finally the wall-clock value is shifted by the offset. Any
 * mismatch or out-of-range field gives std::nullopt.
 */
#include "runtime/schemas/iso_instant.h"

#include <QRegularExpression>

namespace brimlo {

std::optional<QDateTime> parseIsoInstant(const QString &text) {
    // Compiled once, as a function-local static. The offset group sits inside the optional time
    // group, so an offset is only accepted after a time. Colons in the time and the offset are
    // optional. A fraction may use '.' or ',' and may have 1 to 9 digits.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?<year>\\d{4}|\\+\\d{6})(?:-(?<month>\\d{2})-(?<day>\\d{2})|(?<bmonth>\\d{2})(?<bday>\\d{2}))"
        "(?:[Tt ](?<hour>\\d{2})(?::?(?<minute>\\d{2})(?::?(?<second>\\d{2})(?:[.,](?<fraction>\\d{1,9}))?)?)?"
        "(?<offset>[Zz]|(?<sign>[+-])(?<ohour>\\d{2})(?::?(?<ominute>\\d{2}))?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A group that did not take part captures an empty string, and toInt reads that as 0. A
    // missing minute or second therefore counts as 0. A leading '+' on a six-digit year is
    // accepted by toInt.
    const auto number = [&match](const QString &name) { return match.captured(name).toInt(); };
    // Only the dashed form fills "month"; the compact form fills "bmonth" and "bday" instead.
    const bool extended = match.hasCaptured(QStringLiteral("month"));
    const QDate date(number(QStringLiteral("year")), number(extended ? QStringLiteral("month") : QStringLiteral("bmonth")),
                     number(extended ? QStringLiteral("day") : QStringLiteral("bday")));
    // QDate rejects month 13, day 31 in a 30-day month, and February 29 outside a leap year.
    if (!date.isValid())
        return std::nullopt;
    const int hour = number(QStringLiteral("hour"));
    const int minute = number(QStringLiteral("minute"));
    const int second = number(QStringLiteral("second"));
    // Pads to three digits and truncates, with no rounding. "5" becomes "500", which is 500 ms.
    // "123456" becomes "123", which is 123 ms. No fraction becomes "000", which is 0.
    const int millisecond = match.captured(QStringLiteral("fraction")).leftJustified(3, QLatin1Char('0'), true).toInt();
    // Hour 24 and second 60 are rejected.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    // Only a numeric offset captures "sign". "Z" and a missing offset both leave offsetSeconds at
    // 0.
    if (match.hasCaptured(QStringLiteral("sign"))) {
        const int offsetHour = number(QStringLiteral("ohour"));
        const int offsetMinute = number(QStringLiteral("ominute"));
        if (offsetHour > 23 || offsetMinute > 59)
            return std::nullopt;
        offsetSeconds = (offsetHour * 3600 + offsetMinute * 60) *
                        (match.captured(QStringLiteral("sign")) == QLatin1String("-") ? -1 : 1);
    }
    // The fields are taken as UTC and then moved back by the offset. For example, 10:00 with
    // +05:30 gives offsetSeconds 19800, and the result is 04:30 UTC.
    const QDateTime local(date, QTime(hour, minute, second, millisecond), Qt::UTC);
    return local.addSecs(-offsetSeconds);
}

} // namespace brimlo
