// Ranking the machine's LAN addresses for the sharing dialog.

#include "desktop/lan_addresses.h"
#include "support/async_test.h"

#include <QtTest>

using namespace brimlo;

namespace {

LanInterface interface(const QString &name, int index, const QStringList &addresses) {
    LanInterface entry{name, index, {}};
    for (const QString &address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

} // namespace

Q_DECLARE_METATYPE(QList<brimlo::LanInterface>)

class LanAddressesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ranksCandidates_data() {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("physical before virtual ethernet")
            << QList<LanInterface>{interface("vEthernet (WSL)", 1, {"172.20.0.1"}),
                                   interface("Ethernet", 7, {"192.168.1.20"})}
            << QStringList{"192.168.1.20", "172.20.0.1"};
        QTest::newRow("link-local wifi after plain adapter")
            << QList<LanInterface>{interface("Wi-Fi", 1, {"169.254.3.4"}), interface("Hyper-V", 9, {"10.0.0.5"})}
            << QStringList{"10.0.0.5", "169.254.3.4"};
        QTest::newRow("virtual after every other")
            << QList<LanInterface>{interface("docker0", 1, {"172.17.0.1"}), interface("utun3", 2, {"100.90.1.2"}),
                                   interface("vpn", 3, {"169.254.9.9"}), interface("wlan0", 4, {"192.168.0.8"})}
            << QStringList{"192.168.0.8", "169.254.9.9", "172.17.0.1", "100.90.1.2"};
        QTest::newRow("public and ipv6 skipped")
            << QList<LanInterface>{interface("eth0", 1, {"203.0.113.7", "fe80::1", "fd00::5", "8.8.8.8",
                                                         "172.32.0.1", "100.128.0.1", "192.169.0.1", "10.1.2.3"})}
            << QStringList{"10.1.2.3"};
        QTest::newRow("range edges")
            << QList<LanInterface>{interface("x", 1, {"172.16.0.1", "172.31.255.254", "100.64.0.1", "100.127.0.1",
                                                      "172.15.0.1", "100.63.0.1", "169.253.0.1"})}
            << QStringList{"100.127.0.1", "100.64.0.1", "172.16.0.1", "172.31.255.254"};
        QTest::newRow("duplicate keeps first interface")
            << QList<LanInterface>{interface("tailscale0", 2, {"100.100.1.1"}), interface("en0", 1, {"100.100.1.1"})}
            << QStringList{"100.100.1.1"};
        QTest::newRow("ties by index then text")
            << QList<LanInterface>{interface("eth1", 5, {"10.0.0.9", "10.0.0.10"}), interface("eth0", 3, {"10.9.9.9"})}
            << QStringList{"10.9.9.9", "10.0.0.10", "10.0.0.9"};
        QTest::newRow("name case ignored")
            << QList<LanInterface>{interface("Bridge100", 1, {"192.168.2.1"}), interface("WLAN", 2, {"192.168.3.1"})}
            << QStringList{"192.168.3.1", "192.168.2.1"};
        QTest::newRow("nothing qualifies") << QList<LanInterface>{interface("eth0", 1, {"203.0.113.7"})}
                                           << QStringList{};
    }

    void ranksCandidates() {
        QFETCH(QList<LanInterface>, interfaces);
        QFETCH(QStringList, expected);
        QCOMPARE(rankLanAddresses(interfaces), expected);
    }

    void systemLookupListsNoLoopback() {
        for (const LanInterface &entry : systemLanInterfaces()) {
            for (const QHostAddress &address : entry.addresses)
                QVERIFY2(!address.isLoopback(), qPrintable(entry.name));
        }
        const QStringList addresses = brimlo::testing::runTask(listLanAddresses());
        QCOMPARE(addresses, rankLanAddresses(systemLanInterfaces()));
    }
};

QTEST_GUILESS_MAIN(LanAddressesTest)
#include "tst_lan_addresses.moc"
