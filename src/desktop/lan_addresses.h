#pragma once
// The host's private IPv4 addresses that other LAN devices can reach, best candidate first.

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace brimlo {

// One network interface as the operating system lists it, loopback interfaces left out.
struct LanInterface {
    QString name;
    int index = 0;
    QList<QHostAddress> addresses; // in the order listed
};

// Private, carrier-grade NAT and link-local IPv4 addresses, each once (first interface wins),
// physical adapters first, virtual and tunnel adapters last; ties by interface index, then text.
QStringList rankLanAddresses(const QList<LanInterface> &interfaces);

// The current non-loopback interfaces of this machine.
QList<LanInterface> systemLanInterfaces();

// A fresh lookup over the system's interfaces on every call.
QCoro::Task<QStringList> listLanAddresses();

// What the LAN sharing dialog calls; replaceable in tests.
using LanAddressLookup = std::function<QCoro::Task<QStringList>()>;

} // namespace brimlo
