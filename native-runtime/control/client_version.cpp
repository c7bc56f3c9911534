/*
 * Formats, parses and steps X.Y.Z versions whose parts are 0..999.
 */
#include "control/client_version.h"

#include <QRegularExpression>

namespace brimlo::runtime_service {

QString ClientVersion::text() const {
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

std::optional<ClientVersion> ClientVersion::next() const {
    // Carries like a counter: 1.2.999 gives 1.3.0, 1.999.999 gives 2.0.0, and 999.999.999 gives
    // none.
    if (patch < 999)
        return ClientVersion{major, minor, patch + 1};
    if (minor < 999)
        return ClientVersion{major, minor + 1, 0};
    if (major < 999)
        return ClientVersion{major + 1, 0, 0};
    return std::nullopt;
}

std::optional<ClientVersion> parseClientVersion(const QString &text) {
    // Leading zeros and parts over three digits fail, so "01.2.3" and "1000.0.0" are rejected.
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    ClientVersion version{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    // "0.0.0" matches the pattern but is refused here.
    if (version == ClientVersion{})
        return std::nullopt;
    return version;
}

} // namespace brimlo::runtime_service
