#pragma once
// The Linux host: machine id from systemd's machine-id, XDG data and cache directories,
// the DMI vendor, and the frame colour through the GTK theme-variant hint on X11.

#include "platform/shell_host.h"

#include <QPointer>
#include <QStringList>
#include <QWindow>
#include <functional>

namespace brimlo {

// Where the Linux host looks things up; tests point it at their own files.
struct LinuxHostSources {
    QStringList machineIdFiles{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
    QString vendorFile = QStringLiteral("/sys/class/dmi/id/sys_vendor");
    std::function<QString(const char *)> environment = [](const char *name) { return qEnvironmentVariable(name); };
};

// 32 hexadecimal digits become lower-case UUID text (8-4-4-4-12); anything else is returned
// trimmed, for the client to refuse.
QString machineIdAsUuid(const QString &raw);

class LinuxShellHost final : public ShellHost {
public:
    explicit LinuxShellHost(LinuxHostSources sources = {});

    QCoro::Task<QVariantMap> clientEnvironment() override;
    QCoro::Task<bool> setWindowBrightness(bool dark) override;
    void attachWindow(QWindow *window) override { m_window = window; }

    QString machineId() const;
    QString dataDirectory() const;
    QString runtimeCacheDirectory() const;
    QString deviceManufacturer() const;

private:
    QString xdgDirectory(const char *variable, const QString &fallbackUnderHome) const;

    LinuxHostSources m_sources;
    QPointer<QWindow> m_window;
};

} // namespace brimlo
