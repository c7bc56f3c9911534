/*
 * Picks the proxy settings backend: on Windows the Windows one, elsewhere by matching entries of
 * XDG_CURRENT_DESKTOP. backendNamed maps a stored name back to a backend, so settings can be
 * restored through the same one.
 */
#include "capture/desktop_backend.h"

#include "capture/gnome_proxy_backend.h"
#include "capture/kde_proxy_backend.h"
#include "capture/windows_proxy_backend.h"

#include <QStringList>
#include <QtGlobal>

namespace brimlo::runtime_service {

QString currentDesktopName() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); }

std::unique_ptr<ProxySettingsBackend> backendNamed(const QString &name) {
#ifdef _WIN32
    if (name == QLatin1String("windows"))
        return std::make_unique<WindowsProxyBackend>();
#else
    if (name == QLatin1String("gnome"))
        return std::make_unique<GnomeProxyBackend>();
    if (name == QLatin1String("kde"))
        return std::make_unique<KdeProxyBackend>();
#endif
    // An unknown name gives none, and so does a name from the other platform, such as "kde" on
    // Windows.
    return nullptr;
}

std::unique_ptr<ProxySettingsBackend> backendForDesktop() {
#ifdef _WIN32
    return backendNamed(QStringLiteral("windows"));
#else
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    static const QStringList gnomeFamily{QStringLiteral("gnome"), QStringLiteral("unity"), QStringLiteral("budgie"),
                                         QStringLiteral("cinnamon"), QStringLiteral("x-cinnamon"),
                                         QStringLiteral("pantheon"), QStringLiteral("deepin")};
    // Entries are lowercased and checked in order, so for "ubuntu:GNOME" the unmatched "ubuntu" is
    // skipped and "gnome" picks the GNOME backend. An empty or unset variable gives none.
    for (const QString &desktop : currentDesktopName().toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (desktop == QLatin1String("kde"))
            return backendNamed(QStringLiteral("kde"));
        if (gnomeFamily.contains(desktop))
            return backendNamed(QStringLiteral("gnome"));
    }
    return nullptr;
#endif
}

} // namespace brimlo::runtime_service
