#pragma once
// How the runtime takes over traffic: as the system proxy or through a TUN device.

#include <QString>
#include <optional>

namespace brimlo {

enum class CaptureMode { systemProxy, tun };

// "system_proxy" or "tun", as stored in settings and sent to the runtime.
QString captureModeName(CaptureMode mode);
std::optional<CaptureMode> captureModeFromName(const QString &name);

// Desktop platforms let the user switch the capture mode and start with the system proxy.
bool captureModeChangeable(const QString &platform);
CaptureMode defaultCaptureMode(const QString &platform);

} // namespace brimlo
