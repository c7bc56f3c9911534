#pragma once
// GNOME and the desktops that share its settings: org.gnome.system.proxy through `gsettings`.
// Values are GVariant texts as `gsettings get` prints them and `gsettings set` takes them.

#include "capture/proxy_settings_backend.h"

namespace brimlo::runtime_service {

class GnomeProxyBackend final : public ProxySettingsBackend {
public:
    QString name() const override { return QStringLiteral("gnome"); }
    std::vector<SavedSetting> read() override;
    std::vector<SavedSetting> settingsFor(const LocalProxyPorts &ports) const override;
    void pointAt(const LocalProxyPorts &ports) override;
    void restore(const std::vector<SavedSetting> &saved) override;
};

} // namespace brimlo::runtime_service
