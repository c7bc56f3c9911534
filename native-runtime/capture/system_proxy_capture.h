#pragma once
// Points the desktop's proxy settings at the local proxies and puts back exactly what was there.
// The previous values reach the journal before the first change; they come back on release
// (stop, exit, SIGTERM, SIGINT), and a later runtime restores them from a journal whose writer
// is gone. Control thread only.

#include "capture/proxy_settings_backend.h"

#include <QString>
#include <memory>

namespace brimlo::runtime_service {

class SystemProxyCapture {
public:
    SystemProxyCapture() = default;
    ~SystemProxyCapture();
    SystemProxyCapture(const SystemProxyCapture &) = delete;
    SystemProxyCapture &operator=(const SystemProxyCapture &) = delete;

    // Where the journal lives (the runtime cache directory).
    void setCacheDirectory(const QString &directory);
    // Restores and removes a journal left by a runtime that is no longer running.
    void recoverLeftovers();
    // Throws CommandError: an unsupported desktop, or settings that cannot be read or changed
    // (in which case whatever was changed is put back).
    void capture(const LocalProxyPorts &ports);
    // Puts the previous values back; a failure keeps the journal for the next start.
    void release();
    bool active() const { return m_backend != nullptr; }

private:
    QString journalPath() const;

    QString m_cacheDirectory;
    std::unique_ptr<ProxySettingsBackend> m_backend;
    std::vector<SavedSetting> m_saved;
};

} // namespace brimlo::runtime_service
