// Ranking the machine's LAN addresses for the sharing dialog, and which of them sharing offers.

#include "desktop/lan_addresses.h"
#include "support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace brimlo;

namespace {

// Builds an interface from address texts; physical is false unless given, which the ranking rows
// rely on, while adapter() marks it true for the sharing rows.
LanInterface interface(const QString &name, int index, const QStringList &addresses, bool physical = false) {
    LanInterface entry{name, index, {}, physical};
    for (const QString &address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

LanInterface adapter(const QString &name, int index, const QStringList &addresses) {
    return interface(name, index, addresses, true);
}

} // namespace

Q_DECLARE_METATYPE(QList<brimlo::LanInterface>)

class LanAddressesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives interfaces in input order and the addresses rankLanAddresses must return,
    // best first.
    void ranksCandidates_data() {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QStringList>("expected");
        // The name outweighs the index: vEthernet has index 1 yet its address comes after
        // Ethernet's with index 7.
        QTest::newRow("physical before virtual ethernet")
            << QList<LanInterface>{interface("vEthernet (WSL)", 1, {"172.20.0.1"}),
                                   interface("Ethernet", 7, {"192.168.1.20"})}
            << QStringList{"192.168.1.20", "172.20.0.1"};
        // A 169.254 link-local address ranks below a private address, even one on an interface
        // named Hyper-V.
        QTest::newRow("link-local wifi after plain adapter")
            << QList<LanInterface>{interface("Wi-Fi", 1, {"169.254.3.4"}), interface("Hyper-V", 9, {"10.0.0.5"})}
            << QStringList{"10.0.0.5", "169.254.3.4"};
        // docker0 and utun3 come after the link-local address on vpn and keep index order between
        // themselves.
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
        // An address listed by two interfaces is returned only once.
        QTest::newRow("duplicate keeps first interface")
            << QList<LanInterface>{interface("tailscale0", 2, {"100.100.1.1"}), interface("en0", 1, {"100.100.1.1"})}
            << QStringList{"100.100.1.1"};
        QTest::newRow("ties by index then text")
            << QList<LanInterface>{interface("eth1", 5, {"10.0.0.9", "10.0.0.10"}), interface("eth0", 3, {"10.9.9.9"})}
            << QStringList{"10.9.9.9", "10.0.0.10", "10.0.0.9"};
        // WLAN in capitals still ranks ahead of Bridge100 despite its higher index, so the name
        // rules ignore case.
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

    // Sharing keeps only 10/8, 172.16/12 and 192.168/16 addresses on interfaces marked physical,
    // in the order ranking gives them.
    void sharingOffersRfc1918OnPhysicalLinksOnly_data() {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QStringList>("expected");
        // Private addresses on the unmarked interfaces are all left out, and the adapter's
        // link-local and 100.90 addresses are dropped, leaving only 192.168.1.20.
        QTest::newRow("adapter beside container, VM, overlay and VPN links")
            << QList<LanInterface>{interface("docker0", 1, {"172.17.0.1"}), interface("virbr0", 2, {"192.168.122.1"}),
                                   interface("tailscale0", 3, {"100.100.1.1"}), interface("wg0", 4, {"10.8.0.2"}),
                                   adapter("wlp2s0", 5, {"169.254.3.4", "100.90.1.2", "192.168.1.20"})}
            << QStringList{"192.168.1.20"};
        // The order comes from ranking, not from the input or from index alone: wlp1s0 has the
        // lowest index yet comes last.
        QTest::newRow("two adapters keep their rank")
            << QList<LanInterface>{adapter("eth0", 3, {"10.0.0.5"}), adapter("wlan0", 2, {"192.168.0.8"}),
                                   adapter("wlp1s0", 1, {"172.16.4.4"})}
            << QStringList{"192.168.0.8", "10.0.0.5", "172.16.4.4"};
        // 100.64/10 and 169.254/16 addresses are ranked but never shared, so the result is empty.
        QTest::newRow("only carrier-grade NAT and link-local on the adapter")
            << QList<LanInterface>{adapter("en0", 1, {"100.64.0.9", "169.254.1.1"})} << QStringList{};
        QTest::newRow("only virtual links")
            << QList<LanInterface>{interface("docker0", 1, {"172.17.0.1"}), interface("utun3", 2, {"10.8.0.2"})}
            << QStringList{};
    }
    void sharingOffersRfc1918OnPhysicalLinksOnly() {
        QFETCH(QList<LanInterface>, interfaces);
        QFETCH(QStringList, expected);
        QCOMPARE(sharingLanAddresses(interfaces), expected);
    }

    // A kernel's view of links, as /sys/class/net lays it out: adapters have a device; a bridge,
    // bond or VLAN names what it stands on as lower_<link>.
    void physicalLinksByTheKernelsView_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("physical");
        QTest::newRow("wired adapter") << "eth0" << true;
        QTest::newRow("wireless adapter") << "wlp2s0" << true;
        QTest::newRow("bridge over an adapter") << "br0" << true;
        // vlan10 stands on bond0, which stands on eth1 with a device, so lower links are followed
        // through more than one step.
        QTest::newRow("VLAN over a bond over an adapter") << "vlan10" << true;
        // docker0 stands only on veth1, which has no device, so a lower link without a device
        // gives false.
        QTest::newRow("container bridge over veth links") << "docker0" << false;
        QTest::newRow("veth link") << "veth1" << false;
        QTest::newRow("VPN tunnel") << "tun0" << false;
        // loopa and loopb name each other as lower links; the walk must end on this cycle and
        // answer false.
        QTest::newRow("links standing on each other") << "loopa" << false;
        QTest::newRow("unknown link") << "missing" << false;
        // A name holding a path is refused even though it would reach eth0's directory.
        QTest::newRow("a path, not a name") << "../net/eth0" << false;
        QTest::newRow("no name") << "" << false;
    }
    void physicalLinksByTheKernelsView() {
        QFETCH(QString, link);
        QFETCH(bool, physical);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Each key becomes a directory under the temporary root and each entry an empty file
        // inside it; no file contents are written.
        const std::map<QString, QStringList> layout{
            {"eth0", {"device"}},        {"wlp2s0", {"device"}},      {"eth1", {"device"}},
            {"br0", {"lower_eth0"}},     {"bond0", {"lower_eth1"}},   {"vlan10", {"lower_bond0"}},
            {"docker0", {"lower_veth1"}}, {"veth1", {}},               {"tun0", {}},
            {"loopa", {"lower_loopb"}},  {"loopb", {"lower_loopa"}},
        };
        for (const auto &[name, entries] : layout) {
            QVERIFY(QDir(root.path()).mkpath(name));
            for (const QString &entry : entries)
                QVERIFY(QFile(root.filePath(name + '/' + entry)).open(QIODevice::WriteOnly));
        }
        // The root is passed in, so the check reads this temporary tree and not the machine's own
        // links.
        QCOMPARE(isPhysicalLink(link.toStdString(), root.path().toStdString()), physical);
    }

    // Runs against the real machine: no listed interface may carry a loopback address, and
    // listLanAddresses must give what sharingLanAddresses gives over the same system lookup.
    void systemLookupListsNoLoopback() {
        for (const LanInterface &entry : systemLanInterfaces()) {
            for (const QHostAddress &address : entry.addresses)
                QVERIFY2(!address.isLoopback(), qPrintable(entry.name));
        }
        const QStringList addresses = brimlo::testing::runTask(listLanAddresses());
        QCOMPARE(addresses, sharingLanAddresses(systemLanInterfaces()));
    }
};

QTEST_GUILESS_MAIN(LanAddressesTest)
#include "tst_lan_addresses.moc"
