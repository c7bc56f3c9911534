#pragma once
// X.Y.Z release versions (each part 0..999, "0.0.0" excluded) as the client reports and reads them.

#include <QString>
#include <compare>
#include <optional>

namespace brimlo::runtime_service {

struct ClientVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    QString text() const;
    // The next release after this one; the highest version has no successor.
    std::optional<ClientVersion> next() const;

    auto operator<=>(const ClientVersion &) const = default;
};

std::optional<ClientVersion> parseClientVersion(const QString &text);

} // namespace brimlo::runtime_service
