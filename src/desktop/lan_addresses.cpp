/*
 * Collects this machine's interfaces, keeps the shareable IPv4 addresses and orders them by a
 * score that favours physical adapters. systemLanInterfaces reads the interfaces and marks each
 * physical or not. sharingLanAddresses then drops non-physical interfaces and non-RFC 1918
 * addresses, and rankLanAddresses removes duplicates and sorts. On Linux, physical means a link
 * backed by a kernel device, possibly through stacked links; elsewhere only the name decides.
 */
#include "desktop/lan_addresses.h"

#include <QNetworkInterface>
#include <QSet>

#include <algorithm>
#include <filesystem>

namespace brimlo {

namespace {

// One address to rank. A lower score sorts first, then a lower interface index, then the address
// text.
struct Candidate {
    QString address;
    int index;
    int score;
};

// toIPv4Address gives host byte order, so the top byte is the first octet. The test covers 10/8,
// 172.16/12 and 192.168/16.
bool isRfc1918(quint32 address) {
    const int first = int(address >> 24);
    const int second = int((address >> 16) & 0xFF);
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool isShareableIPv4(quint32 address) {
    const int first = int(address >> 24);
    const int second = int((address >> 16) & 0xFF);
    return isRfc1918(address)
        || (first == 100 && second >= 64 && second <= 127) // carrier-grade NAT, used by overlay VPNs
        || (first == 169 && second == 254);
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char *prefix) { return text.startsWith(QLatin1String(prefix)); });
}

bool hasPhysicalName(const QString &name) {
    return startsWithAny(name, {"en", "eth", "wlan"}) || name.contains(QLatin1String("wi-fi"))
        || name.contains(QLatin1String("wifi"));
}

bool hasVirtualName(const QString &name) {
    return startsWithAny(name, {"utun", "tun", "tap", "awdl", "llw", "bridge", "docker", "vbox", "vmnet"})
        || name.contains(QLatin1String("tailscale"));
}

int scoreOf(const QString &interfaceName, const QString &address) {
    const QString name = interfaceName.toLower();
    const bool physical = hasPhysicalName(name);
    const bool linkLocal = address.startsWith(QLatin1String("169.254."));
    int score = physical ? (linkLocal ? 10 : -20) : (linkLocal ? 30 : 0);
    if (hasVirtualName(name))
        score += 100;
    return score;
}

#ifdef __linux__
// Stacked links (bridge over bond over VLAN over adapter) are rarely deeper than this.
constexpr int kMaxLinkDepth = 8;

bool hasPhysicalLinkBelow(const std::filesystem::path &root, const std::string &name, int depth) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Names with a slash, and the dot entries, would step outside root. The depth limit stops a
    // cycle of lower_ links from recursing without end.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || depth > kMaxLinkDepth)
        return false;
    const fs::path link = root / name;
    // A device entry marks a link the kernel has a device for, which settles the question at once.
    if (fs::exists(link / "device", error))
        return true;
    // A bridge, bond or VLAN lists what it stands on as lower_<name>.
    // Links come and go while we look: errors end the walk instead of throwing.
    for (fs::directory_iterator entry(link, error), end; !error && entry != end; entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        constexpr std::string_view kLower = "lower_";
        if (file.compare(0, kLower.size(), kLower) == 0
            && hasPhysicalLinkBelow(root, file.substr(kLower.size()), depth + 1))
            return true;
    }
    return false;
}
#endif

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
            // Only the first interface listing an address keeps it, along with that interface's
            // index and score.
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

QStringList sharingLanAddresses(const QList<LanInterface> &interfaces) {
    QList<LanInterface> offered;
    for (const LanInterface &interface : interfaces) {
        if (!interface.physical)
            continue;
        // A copy is taken so the addresses can be filtered while the name, index and physical flag
        // stay available for ranking.
        LanInterface kept = interface;
        kept.addresses.clear();
        for (const QHostAddress &address : interface.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && isRfc1918(address.toIPv4Address()))
                kept.addresses.append(address);
        }
        offered.append(kept);
    }
    return rankLanAddresses(offered);
}

bool isPhysicalLink(const std::string &interfaceName, const std::string &sysfsRoot) {
#ifdef __linux__
    return hasPhysicalLinkBelow(sysfsRoot, interfaceName, 0);
#else
    (void)sysfsRoot;
    const QString name = QString::fromStdString(interfaceName).toLower();
    // The name must look physical and not virtual. Example: "wlan0" passes, while "tun0" fails.
    return hasPhysicalName(name) && !hasVirtualName(name);
#endif
}

QList<LanInterface> systemLanInterfaces() {
    QList<LanInterface> interfaces;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // Interfaces with no addresses are still listed; they simply contribute nothing to the
        // ranking.
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        LanInterface entry;
        // Scoring sees the human-readable name, while isPhysicalLink gets the system name, which
        // is what sysfs directories are named after.
        entry.name = interface.humanReadableName();
        entry.index = interface.index();
        entry.physical = isPhysicalLink(interface.name().toStdString());
        for (const QNetworkAddressEntry &address : interface.addressEntries())
            entry.addresses.append(address.ip());
        interfaces.append(entry);
    }
    return interfaces;
}

QCoro::Task<QStringList> listLanAddresses() { co_return sharingLanAddresses(systemLanInterfaces()); }

} // namespace brimlo
