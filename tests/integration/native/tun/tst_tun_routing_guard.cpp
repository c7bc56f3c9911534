// The keeper's guard over the capture's routing, in a network namespace of its own, with a
// persistent tun standing in for the capture's own: what another program deletes comes back, a change of plan drops
// and adds exactly the difference, and a re-add the kernel keeps refusing is given up after a
// few tries instead of spinning.

#include "capture/tun/capture_routing.h"
#include "capture/tun/netlink_socket.h"
#include "capture/tun/routing_guard.h"
#include "support/network_namespace.h"

#include <QTest>

#include <net/if.h>
#include <poll.h>

using namespace brimlo::tun;
using namespace brimlo::testing;

namespace {

constexpr char kGuardLink[] = "guard0";

CaptureRouting tagged() {
    std::error_code error;
    const auto netlink = NetlinkSocket::open(error);
    CaptureRouting found;
    if (netlink)
        error = readCaptureRouting(*netlink, found);
    return found;
}

template <typename T>
bool sameSet(std::vector<T> actual, const std::vector<T> &expected) {
    if (actual.size() != expected.size())
        return false;
    for (const T &entry : expected) {
        const auto match = std::find(actual.begin(), actual.end(), entry);
        if (match == actual.end())
            return false;
        actual.erase(match);
    }
    return true;
}

bool matches(const RoutingPlan &plan) {
    const CaptureRouting found = tagged();
    return sameSet(found.rules, plannedRules(plan)) && sameSet(found.routes, plannedRoutes(plan));
}

// The keeper's loop in short: waits for the guard's descriptor or its next try, then serves.
// Returns how many rounds ran until `done` held or the guard stopped, at most `limit`.
int drive(RoutingGuard &guard, const std::function<bool()> &done, int limit = 200) {
    int rounds = 0;
    while (rounds < limit && guard.watching() && !done()) {
        pollfd watched{guard.descriptor(), POLLIN, 0};
        const int timeout = guard.pollTimeout();
        const int ready = ::poll(&watched, 1, timeout < 0 ? 100 : timeout);
        guard.serve(ready > 0 && watched.revents != 0);
        ++rounds;
    }
    return rounds;
}

RoutingPlan planOn(unsigned index) {
    RoutingPlan plan;
    plan.tunIndex = index;
    plan.directRanges.push_back({asio::ip::make_address("198.51.100.0"), 24});
    return plan;
}

} // namespace

class TunRoutingGuardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { BRIMLO_REQUIRE_ENVIRONMENT(enterPrivateNetworkNamespace()); }

    void init() {
        QVERIFY(!runIp({QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("mode"), QStringLiteral("tun"),
                        QStringLiteral("name"), QLatin1String(kGuardLink)}).isNull());
        QVERIFY(!runIp({QStringLiteral("link"), QStringLiteral("set"), QLatin1String(kGuardLink), QStringLiteral("up")}).isNull());
    }

    void cleanup() {
        std::error_code error;
        if (const auto netlink = NetlinkSocket::open(error))
            (void)removeCaptureRouting(*netlink);
        if (::if_nametoindex(kGuardLink) != 0)
            (void)runIp({QStringLiteral("link"), QStringLiteral("del"), QLatin1String(kGuardLink)});
    }

    void deletedRulesAndRoutesComeBack_data() {
        QTest::addColumn<QStringList>("deletion");
        const QString table = QString::number(kCaptureTable);
        QTest::newRow("IPv4 rule") << QStringList{QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del"),
                                                  QStringLiteral("priority"), QString::number(kFirstRulePriority + 4)};
        QTest::newRow("IPv6 rule") << QStringList{QStringLiteral("-6"), QStringLiteral("rule"), QStringLiteral("del"),
                                                  QStringLiteral("priority"), QString::number(kFirstRulePriority)};
        QTest::newRow("IPv4 default") << QStringList{QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("del"),
                                                     QStringLiteral("default"), QStringLiteral("table"), table};
        QTest::newRow("IPv6 default") << QStringList{QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("del"),
                                                     QStringLiteral("default"), QStringLiteral("table"), table};
        QTest::newRow("direct range") << QStringList{QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("throw"),
                                                     QStringLiteral("198.51.100.0/24"), QStringLiteral("table"), table};
    }

    void deletedRulesAndRoutesComeBack() {
        QFETCH(QStringList, deletion);
        const RoutingPlan plan = planOn(::if_nametoindex(kGuardLink));
        std::error_code error;
        const auto netlink = NetlinkSocket::open(error);
        QVERIFY(netlink);
        QVERIFY(!installCaptureRouting(*netlink, plan));
        RoutingGuard guard;
        QVERIFY(!guard.watch(plan));
        QVERIFY(!runIp(deletion).isNull());
        QVERIFY(!matches(plan));
        drive(guard, [&] { return matches(plan); });
        QVERIFY(guard.watching());
        QVERIFY(matches(plan));
    }

    // A new plan through the same sync: the dropped range goes, the new one comes, the rest stays.
    void syncFollowsANewPlan() {
        RoutingPlan plan = planOn(::if_nametoindex(kGuardLink));
        std::error_code error;
        const auto netlink = NetlinkSocket::open(error);
        QVERIFY(netlink);
        QVERIFY(!installCaptureRouting(*netlink, plan));
        plan.directRanges = {{asio::ip::make_address("203.0.113.81"), 32}, {asio::ip::make_address("2001:db8::"), 32}};
        QVERIFY(!syncCaptureRouting(*netlink, plan));
        QVERIFY(matches(plan));
        plan.directRanges.clear();
        QVERIFY(!syncCaptureRouting(*netlink, plan));
        QVERIFY(matches(plan));
    }

    // With its link gone the routes cannot come back: the guard stops after a few spaced tries.
    void refusedReAddIsGivenUp() {
        const RoutingPlan plan = planOn(::if_nametoindex(kGuardLink));
        std::error_code error;
        const auto netlink = NetlinkSocket::open(error);
        QVERIFY(netlink);
        QVERIFY(!installCaptureRouting(*netlink, plan));
        RoutingGuard guard;
        QVERIFY(!guard.watch(plan));
        QVERIFY(!runIp({QStringLiteral("link"), QStringLiteral("del"), QLatin1String(kGuardLink)}).isNull());
        QVERIFY(!runIp({QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del"), QStringLiteral("priority"),
                        QString::number(kFirstRulePriority + 4)}).isNull());
        const int rounds = drive(guard, [] { return false; });
        QVERIFY2(!guard.watching(), qPrintable(QString::number(rounds)));
        QVERIFY2(rounds < 50, qPrintable(QString::number(rounds)));
    }
};

QTEST_GUILESS_MAIN(TunRoutingGuardTest)
#include "tst_tun_routing_guard.moc"
