/*
 * Names the running platform at compile time and tells which names are desktops; any build not
 * Windows, macOS or Android is named linux.
 */
#include "platform/platform_name.h"

namespace brimlo {

QString currentPlatformName() {
#if defined(Q_OS_WIN)
    return windowsPlatform();
#elif defined(Q_OS_MACOS)
    return macosPlatform();
#elif defined(Q_OS_ANDROID)
    return androidPlatform();
#else
    return linuxPlatform();
#endif
}

// Android and any unknown text answer false.
bool isDesktopPlatform(const QString &platform) {
    return platform == windowsPlatform() || platform == macosPlatform() || platform == linuxPlatform();
}

} // namespace brimlo
