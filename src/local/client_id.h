#pragma once
// The client id the service sees: derived from the machine identifier, stable across
// reinstalls, never revealing the identifier itself.

#include <QString>

namespace brimlo {

// A lower-case UUID text (version 8, RFC 4122 variant) from SHA-256 over
// "com.brimlo.client/client-id" NUL platform NUL identifier. Desktop platforms take a UUID
// identifier, android 16 hexadecimal digits. Raises InvalidArgumentError "不支持的平台"
// (argument "platform") or "设备标识无效" (argument "machineIdentifier").
QString deriveClientId(const QString &platform, const QString &machineIdentifier);

} // namespace brimlo
