#include "platform/capture_mode.h"

#include "platform/platform_name.h"

namespace brimlo {

QString captureModeName(CaptureMode mode) {
    return mode == CaptureMode::tun ? QStringLiteral("tun") : QStringLiteral("system_proxy");
}

std::optional<CaptureMode> captureModeFromName(const QString &name) {
    if (name == QLatin1String("tun"))
        return CaptureMode::tun;
    if (name == QLatin1String("system_proxy"))
        return CaptureMode::systemProxy;
    return std::nullopt;
}

bool captureModeChangeable(const QString &platform) { return isDesktopPlatform(platform); }

CaptureMode defaultCaptureMode(const QString &platform) {
    // Android can only capture through its VPN service, which is a TUN device.
    return isDesktopPlatform(platform) ? CaptureMode::systemProxy : CaptureMode::tun;
}

} // namespace brimlo
