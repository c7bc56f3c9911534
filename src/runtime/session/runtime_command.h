#pragma once
// The runtime commands as the controller names them when it runs them generically.

namespace brimlo {

enum class RuntimeCommand { initialize, status, refreshAccess, sync, connect, disconnect, setPreferences, connectionStatus };

} // namespace brimlo
