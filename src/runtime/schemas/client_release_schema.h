#pragma once
// The client release announced in a bootstrap, compared with the installed client.

#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// Platform names a release may name; the client's own is one of them.
bool isKnownClientPlatform(const QString &platform);

// Checks bootstrap.release and rates the installed version against it. Fails with the state
// error "客户端安装包版本尚未初始化" while the installed version or the platform (empty) is unknown.
UpdateInfo parseUpdateInfo(const Json &bootstrap, const std::optional<ClientVersion> &installedVersion,
                           const QString &platform);

} // namespace brimlo
