// TUN capture through the real program, headless: root starts "brimlo-runtime --runtime" in the
// "client" namespace and asks for "tun", initialize and connect over its standard streams; the
// route's node is a stock ss-server in the "internet". Plain curl and a UDP exchange arrive whole,
// the uplink shows only the node, and the data plane does not run as root. After stop, and after
// kill -9 of either half followed by the next start, the namespace's rules, routes and links are
// what they were before the first start.

#include "capture_network.h"
#include "capture_profile.h"
#include "capturing_runtime.h"

#include "capture/tun/routing_plan.h"

#include "../runtime_peer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace brimlo::testing;
using namespace brimlo::testing::capture;
using brimlo::native_test::initializeParams;
using brimlo::native_test::Json;
using brimlo::native_test::RuntimeUnderTest;

namespace {

constexpr int kWaitMs = 20000;

QByteArray ipOutput(const QString &ns, const QStringList &arguments) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), ns} + arguments);
    ip.waitForFinished(10000);
    return ip.readAllStandardOutput();
}

// What the capture changes in a namespace, one entry a line: policy rules and every routing
// table of both families, and the names of the links.
QStringList networkState(const QString &ns) {
    // The kernel adds the local route of a link-local address once its duplicate detection ends.
    (void)QTest::qWaitFor([&] { return ipOutput(ns, {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("show"),
                                                      QStringLiteral("tentative")}).trimmed().isEmpty(); }, kWaitMs);
    QStringList state;
    const auto add = [&](const char *kind, const QStringList &arguments) {
        const Json entries = Json::parse(ipOutput(ns, arguments).toStdString(), nullptr, false);
        if (!entries.is_array()) {
            state << QStringLiteral("%1: unreadable").arg(QLatin1String(kind));
            return;
        }
        for (const Json &entry : entries)
            state << QLatin1String(kind) + QStringLiteral(": ")
                    + QString::fromStdString(std::string(kind) == "link" ? entry.value("ifname", std::string()) : entry.dump());
    };
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
        add("rule", {family, QStringLiteral("-j"), QStringLiteral("rule")});
        add("route", {family, QStringLiteral("-j"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
                      QStringLiteral("all")});
    }
    add("link", {QStringLiteral("-j"), QStringLiteral("link")});
    return state;
}

QByteArray statusField(qint64 pid, const char *field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).simplified();
    }
    return {};
}

// The real user id of a process.
int uidOf(qint64 pid) {
    const QByteArray ids = statusField(pid, "Uid:");
    return ids.isEmpty() ? -1 : ids.split(' ').front().toInt();
}

// The one child of the keeper: the service with its data plane.
qint64 serviceOf(qint64 keeper) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(keeper));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    return pids.size() == 1 ? pids.front().toLongLong() : 0;
}

QString errorOf(const Json &reply) {
    return reply.contains("error") ? QString::fromStdString(reply.dump()) : QString();
}

// The device this machine's own unmarked traffic to `address` leaves by.
QString deviceTowards(const QString &ns, const char *address) {
    const Json routes = Json::parse(
        ipOutput(ns, {QStringLiteral("-j"), QStringLiteral("route"), QStringLiteral("get"), QLatin1String(address)}).toStdString(),
        nullptr, false);
    return routes.is_array() && routes.size() == 1 ? QString::fromStdString(routes[0].value("dev", std::string())) : QString();
}

// Whether the runtime refused to capture, at `stage`.
bool refusedAt(const Json &refusal, const char *stage) {
    return refusal.is_object() && refusal.value("error_code", std::string()) == "tun_capture_unavailable"
           && refusal.value("error_stage", std::string()) == stage;
}

void killNow(qint64 pid) {
    ::kill(pid_t(pid), SIGKILL);
}

// A bus of the test's own (a socket in a temporary folder, anyone may do anything on it) with,
// when asked, a stand-in systemd-resolved that writes down each call it gets.
struct PrivateBus {
    QTemporaryDir dir;
    QProcess daemon;
    QProcess resolved;

    QString address() const { return QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")); }

    bool start(bool withResolved) {
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!dir.isValid() || !config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>custom</type><listen>%1</listen><auth>EXTERNAL</auth>\n"
                                    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy>\n"
                                    "</busconfig>\n")
                         .arg(address())
                         .toUtf8());
        config.close();
        endWithTest(daemon);
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000) || !QTest::qWaitFor([&] { return daemon.canReadLine(); }, kWaitMs))
            return false;
        if (!withResolved)
            return true;
        endWithTest(resolved);
        resolved.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        resolved.start(QStringLiteral("/usr/bin/python3"),
                       {qEnvironmentVariable("BRIMLO_SOURCE_DIR") + QStringLiteral("/tests/integration/native/tun/fake_resolved.py"),
                        address(), dir.filePath(QStringLiteral("calls"))});
        return resolved.waitForStarted(5000) && QTest::qWaitFor([&] { return resolved.canReadLine(); }, kWaitMs)
               && resolved.readLine().trimmed() == "ready";
    }
    ~PrivateBus() {
        for (QProcess *process : {&resolved, &daemon}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // The calls resolved got, in order.
    std::vector<Json> calls() const {
        QFile file(dir.filePath(QStringLiteral("calls")));
        std::vector<Json> calls;
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                calls.push_back(Json::parse(line.toStdString(), nullptr, false));
        return calls;
    }
    std::optional<Json> last(const char *method) const {
        std::optional<Json> found;
        for (const Json &call : calls())
            if (call.value("method", std::string()) == method)
                found = call;
        return found;
    }
};

// The index of the capture's device in a namespace, 0 without one.
int tunIndex(const QString &ns) {
    const Json links = Json::parse(ipOutput(ns, {QStringLiteral("-j"), QStringLiteral("link")}).toStdString(), nullptr, false);
    for (const Json &link : links.is_array() ? links : Json::array())
        if (QString::fromStdString(link.value("ifname", std::string())).startsWith(QLatin1String("brimlo")))
            return link.value("ifindex", 0);
    return 0;
}

} // namespace

class TunRuntimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { requireCaptureTools(); }

    void capturesAndPutsBack_data() {
        QTest::addColumn<QString>("routingMode");
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4 global") << QStringLiteral("global") << QString::fromLatin1(kServer);
        QTest::newRow("IPv4 smart") << QStringLiteral("smart") << QString::fromLatin1(kServer);
        QTest::newRow("IPv6 global") << QStringLiteral("global") << QString::fromLatin1(kServer6);
        QTest::newRow("IPv6 smart") << QStringLiteral("smart") << QString::fromLatin1(kServer6);
    }

    // Without any proxy setting, curl and a datagram go through the node and arrive whole; the
    // data plane has left root; stop puts the namespace back as it was.
    void capturesAndPutsBack() {
        QFETCH(QString, routingMode);
        QFETCH(QString, server);
        NetworkNamespaces ns(QStringLiteral("tunrt"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        const QStringList before = networkState(client);
        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());

        CapturingRuntime capturing(client, routingMode.toLatin1().constData());
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        const qint64 service = serviceOf(capturing.keeper());
        QVERIFY(service > 0);
        QCOMPARE(uidOf(capturing.keeper()), 0);
        QVERIFY(uidOf(service) > 0);
        QVERIFY(networkState(client) != before);

        const bool v6 = server.contains(QLatin1Char(':'));
        const QString url = v6 ? QStringLiteral("http://[%1]/").arg(server) : QStringLiteral("http://%1/").arg(server);
        const Run fetched = fetchIn(client, url);
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output
                == QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size())));
        const QByteArray datagram = QByteArrayLiteral("runtime datagram ") + routingMode.toLatin1() + server.toLatin1();
        QCOMPARE(exchangeDatagram(client, server.toLatin1().constData(), datagram), QByteArray("echo:") + datagram);

        const std::vector<std::uint8_t> bodyStart(internet.body.begin(), internet.body.begin() + 64);
        const std::vector<std::uint8_t> datagramBytes(datagram.begin(), datagram.end());
        verifyOnlyNodeOnUplink(uplink, {bodyStart, datagramBytes});

        const Json stopped = capturing.runtime.peer.call("stop");
        QVERIFY2(stopped.contains("result"), qPrintable(errorOf(stopped)));
        QCOMPARE(networkState(client), before);
        capturing.runtime.process.closeWriteChannel();
        QVERIFY(capturing.runtime.process.waitForFinished(kWaitMs));
        QCOMPARE(networkState(client), before);
    }

    // Another program deletes one of the capture's rules and one of its routes (as
    // systemd-networkd does): the keeper adds them back, and curl still goes through the node.
    void routingComesBack() {
        NetworkNamespaces ns(QStringLiteral("tunback"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        CapturingRuntime capturing(client, "global");
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        const QStringList capturingState = networkState(client);

        const QStringList rule{QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del"), QStringLiteral("priority"),
                               QString::number(kFirstRulePriority + 4)};
        const QStringList route{QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default"),
                                QStringLiteral("table"), QString::number(kCaptureTable)};
        for (const QStringList &deletion : {rule, route}) {
            QProcess ip;
            ip.start(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), client} + deletion);
            QVERIFY(ip.waitForFinished(10000));
            QCOMPARE(ip.exitCode(), 0);
        }
        // Back whole, whatever the exact moment.
        QTRY_COMPARE_WITH_TIMEOUT(networkState(client), capturingState, 5000);

        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());
        const Run fetched = fetchIn(client, QStringLiteral("http://%1/").arg(QLatin1String(kServer)));
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output
                == QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size())));
        verifyOnlyNodeOnUplink(uplink, {});
        QVERIFY(capturing.runtime.peer.call("stop").contains("result"));
    }

    // A direct rule's address range in smart mode leaves in the kernel without the tun: the
    // uplink shows the plain request to that server, and the fetch works. Global mode takes the
    // range back into the tun while connected.
    void directRangeBypassesTheTun() {
        NetworkNamespaces ns(QStringLiteral("tundirect"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        Json profile = nodeProfile();
        profile["direct_rules"] = Json::array({std::string(kDirectServer) + "/32", "198.51.100.7/24"});
        CapturingRuntime capturing(client, "smart", profile);
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        const QString tun = deviceTowards(client, kServer);
        QVERIFY2(tun.startsWith(QLatin1String("brimlo")), qPrintable(tun));
        QCOMPARE(deviceTowards(client, kDirectServer), QLatin1String(kUplink));
        QCOMPARE(deviceTowards(client, "198.51.100.200"), QLatin1String(kUplink)); // the range, host bits and all

        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());
        const Run fetched = fetchIn(client, QStringLiteral("http://%1/direct-path").arg(QLatin1String(kDirectServer)));
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output
                == QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size())));
        const std::string request = "GET /direct-path";
        bool plainRequestSeen = false;
        for (const auto &bytes : uplink.drain()) {
            const auto seen = endpointsOf(bytes);
            QVERIFY(seen);
            if (seen->destination == asio::ip::make_address(kDirectServer) && seen->destinationPort == kHttpPort)
                plainRequestSeen = plainRequestSeen || contains(seen->payload, {request.begin(), request.end()});
        }
        QVERIFY(plainRequestSeen);

        QVERIFY(capturing.runtime.peer.call("setPreferences", preferences("global")).contains("result"));
        QCOMPARE(deviceTowards(client, kDirectServer), tun);
        QVERIFY(capturing.runtime.peer.call("setPreferences", preferences("smart")).contains("result"));
        QCOMPARE(deviceTowards(client, kDirectServer), QLatin1String(kUplink));
        QVERIFY(capturing.runtime.peer.call("stop").contains("result"));
    }

    // A firewall that drops new connections coming in on the tun would leave every captured
    // program unable to connect: connect says so instead of "connected", takes the capture down
    // again, and connects once the firewall lets the tun in.
    void firewallInTheWayIsReported() {
        requireCaptureTools({"nft"});
        NetworkNamespaces ns(QStringLiteral("tunfw"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        const QStringList before = networkState(client);
        for (const char *command : {"add table inet guard",
                                    "add chain inet guard input { type filter hook input priority 0 ; }",
                                    "add rule inet guard input iifname \"brimlo*\" ct state new drop"})
            QCOMPARE(runIn(client, QStringLiteral("nft"), {QLatin1String(command)}).exitCode, 0);

        CapturingRuntime capturing(client, "global");
        QVERIFY2(refusedAt(capturing.refusal, "tun_firewall"), qPrintable(capturing.problem));
        QCOMPARE(networkState(client), before);

        QCOMPARE(runIn(client, QStringLiteral("nft"), {QStringLiteral("delete table inet guard")}).exitCode, 0);
        const Json connected = capturing.runtime.peer.call("connect");
        QVERIFY2(connected.contains("result"), qPrintable(errorOf(connected)));
        const Run fetched = fetchIn(client, QStringLiteral("http://%1/").arg(QLatin1String(kServer)));
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(capturing.runtime.peer.call("stop").contains("result"));
    }

    // A machine without a tun device (a container, a kernel without the module): connect says
    // so, and nothing is left behind.
    void missingTunDeviceIsReported() {
        NetworkNamespaces ns(QStringLiteral("tunnodev"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        const QStringList before = networkState(client);
        // An empty /dev/net, in a mount namespace of the runtime's own.
        const QStringList withoutDevice{QStringLiteral("unshare"), QStringLiteral("--mount"),
                                        QStringLiteral("--propagation"), QStringLiteral("private"),
                                        QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("mount -t tmpfs none /dev/net && exec \"$@\""),
                                        QStringLiteral("sh")};
        CapturingRuntime capturing(client, "global", nodeProfile(), withoutDevice);
        QVERIFY2(refusedAt(capturing.refusal, "tun_device"), qPrintable(capturing.problem));
        QCOMPARE(networkState(client), before);
    }

    void tellsResolvedAboutTheTun_data() {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("resolved on the bus") << true << true;
        QTest::newRow("a bus without resolved") << true << false;
        QTest::newRow("no bus") << false << false;
    }

    // Where systemd-resolved runs, the tun link gets the capture's DNS server, the routing-only
    // root domain and the default route for lookups, and stop reverts the link. Without
    // resolved, or without a bus at all, capture works the same.
    void tellsResolvedAboutTheTun() {
        QFETCH(bool, bus);
        QFETCH(bool, resolved);
        if (bus)
            requireCaptureTools({"dbus-daemon"});
        NetworkNamespaces ns(QStringLiteral("tunres"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        PrivateBus privateBus;
        if (bus)
            QVERIFY(privateBus.start(resolved));

        CapturingRuntime capturing(client, "global", nodeProfile(), {QStringLiteral("env"),
                                   QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + privateBus.address()});
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        const int index = tunIndex(client);
        QVERIFY(index > 0);
        const Run fetched = fetchIn(client, QStringLiteral("http://%1/").arg(QLatin1String(kServer)));
        QCOMPARE(fetched.exitCode, 0);
        if (resolved) {
            QTRY_VERIFY_WITH_TIMEOUT(privateBus.last("SetLinkDefaultRoute").has_value(), kWaitMs);
            const Json dns = *privateBus.last("SetLinkDNS");
            QCOMPARE(dns.value("ifindex", 0), index);
            QCOMPARE(dns.value("dns", Json()), Json::array({"198.18.0.2"}));
            const Json domains = *privateBus.last("SetLinkDomains");
            QCOMPARE(domains.value("ifindex", 0), index);
            QCOMPARE(domains.value("domains", Json()), Json::array({"~."}));
            const Json route = *privateBus.last("SetLinkDefaultRoute");
            QCOMPARE(route.value("ifindex", 0), index);
            QCOMPARE(route.value("default_route", false), true);
            QVERIFY(!privateBus.last("RevertLink"));
        }

        QVERIFY(capturing.runtime.peer.call("stop").contains("result"));
        if (resolved) {
            QVERIFY(privateBus.last("RevertLink").has_value());
            QCOMPARE(privateBus.last("RevertLink")->value("ifindex", 0), index);
        }
        QVERIFY(privateBus.calls().empty() == !resolved);
    }

    void putsBackAfterAKill_data() {
        QTest::addColumn<bool>("killKeeper");
        QTest::newRow("service killed") << false;
        QTest::newRow("keeper killed") << true;
    }

    // kill -9 of either half while capturing: the next start leaves the namespace as it was
    // before the first.
    void putsBackAfterAKill() {
        QFETCH(bool, killKeeper);
        NetworkNamespaces ns(QStringLiteral("tunkill"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        const QStringList before = networkState(client);
        {
            CapturingRuntime capturing(client, "global");
            QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
            const qint64 service = serviceOf(capturing.keeper());
            QVERIFY(service > 0);
            killNow(killKeeper ? capturing.keeper() : service);
            QVERIFY(capturing.runtime.process.waitForFinished(kWaitMs));
            if (killKeeper) {
                // Nobody was left to remove the rules; the service followed its keeper.
                QVERIFY(networkState(client) != before);
                QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(service), 0) != 0, kWaitMs);
            } else {
                QCOMPARE(networkState(client), before);
            }
        }
        RuntimeUnderTest next;
        QVERIFY(next.start(nodeProfile(), {},
                           {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), client}));
        Json mode = Json::object();
        mode["mode"] = "tun";
        QVERIFY(next.peer.call("setCaptureMode", mode).contains("result"));
        QTRY_COMPARE_WITH_TIMEOUT(networkState(client), before, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TunRuntimeTest)
#include "tst_tun_runtime.moc"
