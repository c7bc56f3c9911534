#pragma once
// The host's private IPv4 addresses that other LAN devices can reach, best candidate first, and
// the ones LAN sharing offers: the dialog shows the first, and the runtime listens there only.

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace brimlo {

// One network interface as the operating system lists it, loopback interfaces left out.
struct LanInterface {
    QString name;
    int index = 0;
    QList<QHostAddress> addresses; // in the order listed
    bool physical = false;         // see isPhysicalLink
};

// Private, carrier-grade NAT and link-local IPv4 addresses, each once (first interface wins),
// physical adapters first, virtual and tunnel adapters last; ties by interface index, then text.
QStringList rankLanAddresses(const QList<LanInterface> &interfaces);

// Whether an interface is a physical link: an adapter the kernel has a device for, or a bridge,
// bond or VLAN over one. Container and VM bridges, veth pairs and VPN tunnels are not. On Linux
// this reads `sysfsRoot` (the kernel's /sys/class/net); elsewhere it goes by the name.
bool isPhysicalLink(const std::string &interfaceName, const std::string &sysfsRoot = "/sys/class/net");

// What LAN sharing offers: the RFC 1918 addresses of physical links, ranked as above. Carrier-grade
// NAT (overlay networks), link-local and virtual interfaces (container and VM bridges, VPN
// tunnels) are left out: a proxy there would be open to containers, VMs and overlay peers.
QStringList sharingLanAddresses(const QList<LanInterface> &interfaces);

// The current non-loopback interfaces of this machine.
QList<LanInterface> systemLanInterfaces();

// sharingLanAddresses over the system's interfaces, looked up afresh on every call.
QCoro::Task<QStringList> listLanAddresses();

// What the LAN sharing dialog calls; replaceable in tests.
using LanAddressLookup = std::function<QCoro::Task<QStringList>()>;

} // namespace brimlo
