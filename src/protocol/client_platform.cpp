/*
 * Checks a reported platform name against the four known names, with exact, case-sensitive
 * matching.
 */
#include "protocol/client_platform.h"

namespace brimlo {

bool isKnownClientPlatform(const QString &platform) {
    return platform == QLatin1String("windows") || platform == QLatin1String("macos") ||
           platform == QLatin1String("android") || platform == QLatin1String("linux");
}

} // namespace brimlo
