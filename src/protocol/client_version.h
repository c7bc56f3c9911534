#pragma once
// X.Y.Z release versions, as the client reports its own and as bootstraps publish releases.

#include <QString>

#include <compare>
#include <optional>

namespace brimlo {

// Each part 0 to 999. Equal when the texts are equal; ordered by the numbers.
struct ClientVersion {
    QString text;
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator==(const ClientVersion &other) const { return text == other.text; }
    std::strong_ordering operator<=>(const ClientVersion &other) const {
        if (const auto order = major <=> other.major; order != 0)
            return order;
        if (const auto order = minor <=> other.minor; order != 0)
            return order;
        return patch <=> other.patch;
    }

    // The release after this one; the highest version has none.
    std::optional<ClientVersion> next() const;
};

// "X.Y.Z", each part 0 or 1 to 3 digits without a leading zero, and not 0.0.0; none otherwise.
std::optional<ClientVersion> clientVersionFromText(const QString &text);

} // namespace brimlo
