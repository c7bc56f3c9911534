#pragma once
// Windows: the per-user Internet Settings in the registry (ProxyEnable, ProxyServer,
// ProxyOverride), then the notice that makes WinINet users read them again.

#ifdef _WIN32

#include "capture/proxy_settings_backend.h"

namespace brimlo::runtime_service {

class WindowsProxyBackend final : public ProxySettingsBackend {
public:
    QString name() const override { return QStringLiteral("windows"); }
    std::vector<SavedSetting> read() override;
    std::vector<SavedSetting> settingsFor(const LocalProxyPorts &ports) const override;
    void pointAt(const LocalProxyPorts &ports) override;
    void restore(const std::vector<SavedSetting> &saved) override;
};

} // namespace brimlo::runtime_service

#endif
