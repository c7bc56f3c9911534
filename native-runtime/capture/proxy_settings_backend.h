#pragma once
// One desktop's proxy settings, as far as capture changes them: read the current values, point
// them at the local proxies, put saved values back. Values are opaque texts in the backend's own
// notation; an absent value (never set) is none. Failures throw CommandError.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace brimlo::runtime_service {

struct SavedSetting {
    QString key;
    std::optional<QString> value;

    bool operator==(const SavedSetting &) const = default;
};

struct LocalProxyPorts {
    std::uint16_t socks = 0;
    std::uint16_t http = 0;
};

class ProxySettingsBackend {
public:
    virtual ~ProxySettingsBackend() = default;
    // The name written into the journal, so a later runtime restores through the same backend.
    virtual QString name() const = 0;
    virtual std::vector<SavedSetting> read() = 0;
    // What read() shows once pointAt(ports) took effect.
    virtual std::vector<SavedSetting> settingsFor(const LocalProxyPorts &ports) const = 0;
    virtual void pointAt(const LocalProxyPorts &ports) = 0;
    // Only keys this backend itself reads are accepted; others are ignored.
    virtual void restore(const std::vector<SavedSetting> &saved) = 0;
};

} // namespace brimlo::runtime_service
