/*
 * Builds the SOCKS5 and HTTP proxy URLs from the first listed address and the fixed LAN ports; any
 * further addresses are ignored.
 */
#include "screens/lan/lan_endpoints.h"

namespace brimlo {

QList<LanEndpoint> lanEndpoints(const QStringList &addresses) {
    if (addresses.isEmpty())
        return {};
    // The order of the lookup's list decides which address the endpoints use.
    const QString &host = addresses.first();
    const auto url = [&host](const char *scheme, int port) {
        return QLatin1String(scheme) + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
    };
    return {LanEndpoint{QStringLiteral("SOCKS5"), url("socks5", lanSocksPort)},
            LanEndpoint{QStringLiteral("HTTP"), url("http", lanHttpPort)}};
}

} // namespace brimlo
