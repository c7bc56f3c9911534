#pragma once
// The platform names the client uses on the wire, in the client id and in its own branches.

#include <QString>

namespace brimlo {

inline QString androidPlatform() { return QStringLiteral("android"); }
inline QString windowsPlatform() { return QStringLiteral("windows"); }
inline QString macosPlatform() { return QStringLiteral("macos"); }
inline QString linuxPlatform() { return QStringLiteral("linux"); }

// The name of the platform this build runs on.
QString currentPlatformName();

// Desktop platforms share one set of rules: UUID machine identifiers, a changeable capture mode.
bool isDesktopPlatform(const QString &platform);

} // namespace brimlo
