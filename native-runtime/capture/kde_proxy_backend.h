#pragma once
// KDE Plasma: the "Proxy Settings" group of kioslaverc through kreadconfig/kwriteconfig (6, else
// 5), then the signal that makes running applications read it again.

#include "capture/proxy_settings_backend.h"

namespace brimlo::runtime_service {

class KdeProxyBackend final : public ProxySettingsBackend {
public:
    KdeProxyBackend();
    QString name() const override { return QStringLiteral("kde"); }
    std::vector<SavedSetting> read() override;
    std::vector<SavedSetting> settingsFor(const LocalProxyPorts &ports) const override;
    void pointAt(const LocalProxyPorts &ports) override;
    void restore(const std::vector<SavedSetting> &saved) override;

private:
    void write(const QString &key, const std::optional<QString> &value);
    void announce();

    QString m_reader;
    QString m_writer;
};

} // namespace brimlo::runtime_service
