/*
 * Parses X.Y.Z version text into its three numbers and steps to the following release. next builds
 * its text from the numbers without leading zeros, the same form the parser accepts, so comparing
 * by text stays consistent.
 */
#include "protocol/client_version.h"

#include <QRegularExpression>

namespace brimlo {

namespace {

ClientVersion fromNumbers(int major, int minor, int patch) {
    return ClientVersion{QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch), major, minor, patch};
}

} // namespace

std::optional<ClientVersion> ClientVersion::next() const {
    if (patch < 999)
        return fromNumbers(major, minor, patch + 1);
    if (minor < 999)
        return fromNumbers(major, minor + 1, 0);
    if (major < 999)
        return fromNumbers(major + 1, 0, 0);
    return std::nullopt;
}

std::optional<ClientVersion> clientVersionFromText(const QString &text) {
    // Each part is 0, or a non-zero digit followed by up to two more, so 999 is the highest part
    // and "01.2.3" or "1.2" are refused.
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || text == QLatin1String("0.0.0"))
        return std::nullopt;
    return ClientVersion{text, match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

} // namespace brimlo
