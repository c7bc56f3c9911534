#pragma once
// The proxy endpoints other devices on the LAN enter: SOCKS5 and HTTP on this machine's best
// LAN address.

#include <QList>
#include <QString>
#include <QStringList>
#include "protocol/runtime_contract.h"

namespace brimlo {

struct LanEndpoint {
    QString label; // "SOCKS5" or "HTTP"
    QString url;   // scheme://address:port
    bool operator==(const LanEndpoint &) const = default;
};

inline constexpr int lanSocksPort = contract::defaultSocksPort;
inline constexpr int lanHttpPort = contract::defaultHttpPort;

// Both endpoints on the first address; none without an address.
QList<LanEndpoint> lanEndpoints(const QStringList &addresses);

} // namespace brimlo
