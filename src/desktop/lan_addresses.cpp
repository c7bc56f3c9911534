#include "desktop/lan_addresses.h"

#include <QNetworkInterface>
#include <QSet>

#include <algorithm>

namespace brimlo {

namespace {

struct Candidate {
    QString address;
    int index;
    int score;
};

bool isShareableIPv4(quint32 address) {
    const int first = int(address >> 24);
    const int second = int((address >> 16) & 0xFF);
    switch (first) {
    case 10:
        return true;
    case 172:
        return second >= 16 && second <= 31;
    case 192:
        return second == 168;
    case 100:
        return second >= 64 && second <= 127; // carrier-grade NAT, used by overlay VPNs
    case 169:
        return second == 254;
    default:
        return false;
    }
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char *prefix) { return text.startsWith(QLatin1String(prefix)); });
}

int scoreOf(const QString &interfaceName, const QString &address) {
    const QString name = interfaceName.toLower();
    const bool physical = startsWithAny(name, {"en", "eth", "wlan"}) || name.contains(QLatin1String("wi-fi"))
        || name.contains(QLatin1String("wifi"));
    const bool linkLocal = address.startsWith(QLatin1String("169.254."));
    int score = physical ? (linkLocal ? 10 : -20) : (linkLocal ? 30 : 0);
    const bool isVirtual =
        startsWithAny(name, {"utun", "tun", "tap", "awdl", "llw", "bridge", "docker", "vbox", "vmnet"})
        || name.contains(QLatin1String("tailscale"));
    if (isVirtual)
        score += 100;
    return score;
}

} // namespace

QStringList rankLanAddresses(const QList<LanInterface> &interfaces) {
    QList<Candidate> candidates;
    QSet<QString> seen;
    for (const LanInterface &interface : interfaces) {
        for (const QHostAddress &address : interface.addresses) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (!isShareableIPv4(address.toIPv4Address()))
                continue;
            const QString text = address.toString();
            if (seen.contains(text))
                continue;
            seen.insert(text);
            candidates.append({text, interface.index, scoreOf(interface.name, text)});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.score != b.score)
            return a.score < b.score;
        if (a.index != b.index)
            return a.index < b.index;
        return a.address < b.address;
    });
    QStringList result;
    for (const Candidate &candidate : candidates)
        result.append(candidate.address);
    return result;
}

QList<LanInterface> systemLanInterfaces() {
    QList<LanInterface> interfaces;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        LanInterface entry;
        entry.name = interface.humanReadableName();
        entry.index = interface.index();
        for (const QNetworkAddressEntry &address : interface.addressEntries())
            entry.addresses.append(address.ip());
        interfaces.append(entry);
    }
    return interfaces;
}

QCoro::Task<QStringList> listLanAddresses() { co_return rankLanAddresses(systemLanInterfaces()); }

} // namespace brimlo
