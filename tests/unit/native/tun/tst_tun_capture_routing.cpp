// The capture's policy rules and routes, in a network namespace of the test's own with an uplink
// (a veth with default routes) standing in for the machine's network: traffic goes where the
// plan says, and the clean-up leaves `ip rule` and every routing table exactly as they were,
// removing by tag only.

#include "capture/tun/capture_routing.h"
#include "capture/tun/routing_plan.h"
#include "capture/tun/tun_device.h"
#include "support/network_namespace.h"

#include <asio/io_context.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brimlo::tun;
using namespace brimlo::testing;

// A netlink step that must succeed, its error shown when it does not.
#define VERIFY_DONE(expression)                                                                                        \
    do {                                                                                                               \
        const std::error_code verifyError = (expression);                                                              \
        QVERIFY2(!verifyError, verifyError.message().c_str());                                                         \
    } while (false)

namespace {

QByteArray ip(const QString &arguments) {
    return runIp(arguments.split(QLatin1Char(' ')));
}

// Everything policy routing consists of, as `ip` prints it.
QByteArray routingSnapshot() {
    return ip(QStringLiteral("-j -4 rule")) + ip(QStringLiteral("-j -6 rule")) +
           ip(QStringLiteral("-j -4 route show table all")) + ip(QStringLiteral("-j -6 route show table all"));
}

// The device a lookup from this machine picks, as `ip route get` reports it; empty when none.
QString deviceFor(const QString &query) {
    const QJsonArray answer = QJsonDocument::fromJson(ip(QStringLiteral("-j route get ") + query)).array();
    return answer.isEmpty() ? QString() : answer.first().toObject().value(QStringLiteral("dev")).toString();
}

std::unique_ptr<NetlinkSocket> openNetlink() {
    std::error_code error;
    auto netlink = NetlinkSocket::open(error);
    if (!netlink)
        qWarning() << "netlink:" << error.message().c_str();
    return netlink;
}

RoutingPlan planFor(const TunDevice &device) {
    RoutingPlan plan;
    plan.tunIndex = device.index();
    IpPrefix direct;
    parsePrefix("198.51.100.0/24", direct);
    plan.directRanges = {direct};
    return plan;
}

} // namespace

class TunCaptureRoutingTest : public QObject {
    Q_OBJECT

    asio::io_context m_io;
    std::unique_ptr<TunDevice> m_device;
    std::unique_ptr<NetlinkSocket> m_netlink;

private Q_SLOTS:
    void initTestCase() {
        BRIMLO_REQUIRE_ENVIRONMENT(enterPrivateNetworkNamespace());
        // No link-local addresses: they would finish their duplicate detection, and change the
        // tables, at a moment of their own.
        for (const char *command : {"link add uplink0 type veth peer name uplink1", "link set uplink0 addrgenmode none",
                                    "link set uplink1 addrgenmode none", "link set uplink0 up", "link set uplink1 up", "addr add 192.0.2.1/24 dev uplink0",
                                    "route add default via 192.0.2.254", "-6 addr add 2001:db8:1::1/64 dev uplink0 nodad",
                                    "-6 route add default via 2001:db8:1::fe"})
            QVERIFY2(!ip(QString::fromLatin1(command)).isNull(), command);
    }

    void init() {
        std::error_code error;
        m_device = TunDevice::open(m_io.get_executor(), TunSettings{}, error);
        QVERIFY2(m_device, error.message().c_str());
        m_netlink = openNetlink();
        QVERIFY(m_netlink);
    }
    void cleanup() {
        if (m_netlink)
            VERIFY_DONE(removeCaptureRouting(*m_netlink));
        m_netlink.reset();
        m_device.reset();
    }

    void routesTrafficAsPlanned_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("device");
        const QString tun = QStringLiteral("brimlo0"), uplink = QStringLiteral("uplink0");
        QTest::newRow("outside address") << "203.0.113.7" << tun;
        QTest::newRow("outside address, marked socket") << "203.0.113.7 mark 0x9177" << uplink;
        QTest::newRow("private range thrown back") << "10.1.2.3" << uplink;
        QTest::newRow("uplink's own subnet") << "192.0.2.77" << uplink;
        QTest::newRow("direct range") << "198.51.100.9" << uplink;
        QTest::newRow("tun peer") << "198.18.0.2" << tun;
        QTest::newRow("DNS over UDP to a private address") << "10.1.2.3 ipproto udp dport 53" << tun;
        QTest::newRow("DNS over TCP on the uplink's subnet") << "192.0.2.77 ipproto tcp dport 53" << tun;
        QTest::newRow("DNS, marked socket") << "10.1.2.3 ipproto udp dport 53 mark 0x9177" << uplink;
        QTest::newRow("other port to a private address") << "10.1.2.3 ipproto udp dport 54" << uplink;
        QTest::newRow("IPv6 outside address") << "2001:db8:ffff::1" << tun;
        QTest::newRow("IPv6 outside address, marked") << "2001:db8:ffff::1 mark 0x9177" << uplink;
        QTest::newRow("IPv6 unique local thrown back") << "fd00::1" << uplink;
        QTest::newRow("IPv6 uplink's own subnet") << "2001:db8:1::77" << uplink;
        QTest::newRow("IPv6 DNS to a unique local address") << "fd00::53 ipproto udp dport 53" << tun;
    }
    void routesTrafficAsPlanned() {
        QFETCH(QString, query);
        QFETCH(QString, device);
        VERIFY_DONE(installCaptureRouting(*m_netlink, planFor(*m_device)));
        QCOMPARE(deviceFor(query), device);
    }

    void removesEveryTraceAndIsIdempotent() {
        const QByteArray before = routingSnapshot();
        QVERIFY(!before.isEmpty());
        VERIFY_DONE(installCaptureRouting(*m_netlink, planFor(*m_device)));
        CaptureRouting found;
        VERIFY_DONE(readCaptureRouting(*m_netlink, found));
        QCOMPARE(found.rules.size(), plannedRules(planFor(*m_device)).size());
        QCOMPARE(found.routes.size(), plannedRoutes(planFor(*m_device)).size());
        const QByteArray rules = ip(QStringLiteral("-j -4 rule"));
        QVERIFY2(rules.contains("\"priority\":9174") && rules.contains("\"suppress_prefixlen\":0"), rules);

        VERIFY_DONE(removeCaptureRouting(*m_netlink));
        QCOMPARE(routingSnapshot(), before);
        VERIFY_DONE(removeCaptureRouting(*m_netlink));
        QCOMPARE(routingSnapshot(), before);
    }

    // A killed runtime's leftovers: the next start replaces them instead of failing or doubling
    // them, and the clean-up takes only what carries the tag, even in the capture's own window
    // and tables.
    void cleansUpAfterACrashByTagOnly() {
        const QByteArray before = routingSnapshot();
        {
            auto crashed = openNetlink();
            QVERIFY(crashed);
            VERIFY_DONE(installCaptureRouting(*crashed, planFor(*m_device)));
        }
        VERIFY_DONE(installCaptureRouting(*m_netlink, planFor(*m_device)));
        CaptureRouting found;
        VERIFY_DONE(readCaptureRouting(*m_netlink, found));
        QCOMPARE(found.rules.size(), plannedRules(planFor(*m_device)).size());

        QVERIFY(!ip(QStringLiteral("rule add pref 9172 lookup 100")).isNull());
        QVERIFY(!ip(QStringLiteral("route add 192.0.2.128/25 dev uplink0 table 9177")).isNull());
        QVERIFY(!ip(QStringLiteral("route add throw 10.0.0.0/8 table 9178 proto 178")).isNull());
        VERIFY_DONE(removeCaptureRouting(*m_netlink));
        VERIFY_DONE(readCaptureRouting(*m_netlink, found));
        QVERIFY(found.rules.empty() && found.routes.empty());
        QVERIFY(ip(QStringLiteral("-j rule show pref 9172")).contains("\"priority\":9172"));
        QVERIFY(ip(QStringLiteral("-j route show table 9177")).contains("192.0.2.128"));
        QVERIFY(ip(QStringLiteral("-j route show table 9178")).contains("10.0.0.0"));
        QVERIFY(!ip(QStringLiteral("rule del pref 9172 lookup 100")).isNull());
        QVERIFY(!ip(QStringLiteral("route del 192.0.2.128/25 dev uplink0 table 9177")).isNull());
        QVERIFY(!ip(QStringLiteral("route del throw 10.0.0.0/8 table 9178 proto 178")).isNull());
        QCOMPARE(routingSnapshot(), before);
    }

    // A plan the kernel refuses half-way leaves nothing: with IPv6 off on the device, the IPv6
    // default route is refused after the IPv4 one went in.
    void failedInstallLeavesNothing() {
        QFile sysctl(QStringLiteral("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(QString::fromStdString(m_device->name())));
        QVERIFY(sysctl.open(QIODevice::WriteOnly));
        QVERIFY(sysctl.write("1") == 1);
        sysctl.close();
        const QByteArray before = routingSnapshot();
        const std::error_code error = installCaptureRouting(*m_netlink, planFor(*m_device));
        QCOMPARE(error.value(), EACCES);
        QCOMPARE(routingSnapshot(), before);
    }
};

QTEST_GUILESS_MAIN(TunCaptureRoutingTest)
#include "tst_tun_capture_routing.moc"
