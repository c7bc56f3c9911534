#pragma once

namespace brimlo {

// What a runtime process may do: serve commands with the user's rights, or run a TUN tunnel
// (started through the elevated launcher).
enum class DesktopRuntimePrivilege { user, tun };

} // namespace brimlo
