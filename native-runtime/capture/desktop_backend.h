#pragma once
// The proxy settings backend of the desktop this runtime runs in.

#include "capture/proxy_settings_backend.h"

#include <memory>

namespace brimlo::runtime_service {

// Linux: from XDG_CURRENT_DESKTOP (GNOME and its relatives, or KDE); none for other desktops.
std::unique_ptr<ProxySettingsBackend> backendForDesktop();
// The backend a journal names, to restore through; none for an unknown name.
std::unique_ptr<ProxySettingsBackend> backendNamed(const QString &name);
// What XDG_CURRENT_DESKTOP says, for error messages.
QString currentDesktopName();

} // namespace brimlo::runtime_service
