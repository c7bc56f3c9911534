/*
 * Converts capture modes to and from their contract names and picks which mode a platform starts
 * with and whether it can be changed.
 */
#include "platform/capture_mode.h"

#include "platform/platform_name.h"
#include "protocol/contract_names.h"

namespace brimlo {

QString captureModeName(CaptureMode mode) {
    // Any mode other than tun is named as the system proxy.
    return mode == CaptureMode::tun ? QString(contract::qtName(contract::captureModeTun)) : QString(contract::qtName(contract::captureModeSystemProxy));
}

std::optional<CaptureMode> captureModeFromName(const QString &name) {
    if (name == contract::qtName(contract::captureModeTun))
        return CaptureMode::tun;
    if (name == contract::qtName(contract::captureModeSystemProxy))
        return CaptureMode::systemProxy;
    // An unknown name gives no mode, so callers must choose their own fallback.
    return std::nullopt;
}

bool captureModeChangeable(const QString &platform) { return isDesktopPlatform(platform); }

CaptureMode defaultCaptureMode(const QString &platform) {
    // Android can only capture through its VPN service, which is a TUN device.
    return isDesktopPlatform(platform) ? CaptureMode::systemProxy : CaptureMode::tun;
}

} // namespace brimlo
