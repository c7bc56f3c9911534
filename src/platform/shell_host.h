#pragma once
// The native side of the shell channel: one host object per platform answers the methods,
// and HostShellChannel routes calls to it in process.

#include "platform/shell_channel.h"

#include <QVariantMap>
#include <memory>

class QWindow;

namespace brimlo {

class ShellHost {
public:
    virtual ~ShellHost() = default;
    // {machine_id, data_directory, runtime_cache_directory, device_manufacturer}, all strings.
    virtual QCoro::Task<QVariantMap> clientEnvironment() = 0;
    // Colours the frame of the attached window; false when the desktop offers no way to.
    virtual QCoro::Task<bool> setWindowBrightness(bool dark) = 0;
    // The window whose frame setWindowBrightness colours; null detaches it.
    virtual void attachWindow(QWindow *window) = 0;
};

class HostShellChannel final : public ShellChannel {
public:
    explicit HostShellChannel(std::unique_ptr<ShellHost> host);
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument) override;
    ShellHost &host() { return *m_host; }

private:
    QCoro::Task<QVariant> dispatch(QString method, QVariant argument);

    std::unique_ptr<ShellHost> m_host;
};

// The host of the platform this build runs on (one implementation per platform folder).
std::unique_ptr<ShellHost> createPlatformShellHost();

// The process-wide channel to this platform's host, created on first use.
HostShellChannel &platformShellChannel();

} // namespace brimlo
