#pragma once
// The client release announced in a bootstrap, compared with the installed client.

#include "protocol/client_platform.h"
#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// Checks bootstrap.release and rates the installed version against it. Fails with the state
// error "客户端安装包版本尚未初始化" while the installed version or the platform (empty) is unknown.
UpdateInfo parseUpdateInfo(const Json &bootstrap, const std::optional<ClientVersion> &installedVersion,
                           const QString &platform);

} // namespace brimlo
