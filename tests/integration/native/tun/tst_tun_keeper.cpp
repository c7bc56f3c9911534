// The privilege split of TUN capture. The side that parses keeps one capability (CAP_NET_RAW,
// for SO_MARK) and nothing that changes the network; the root keeper hands over the tun and,
// when the other side is killed with SIGKILL, removes what was set up: no tagged rule or
// route and no device stays behind.

#include "capture/tun/capture_keeper.h"
#include "capture/tun/capture_routing.h"
#include "capture/tun/capture_setup.h"
#include "capture/tun/routing_messages.h"
#include "capture/tun/netlink_socket.h"
#include "capture/tun/privilege_drop.h"
#include "support/network_namespace.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace brimlo::tun;
using namespace brimlo::testing;

namespace {

constexpr uid_t kNobody = 65534;

// Each check the unprivileged child makes, one bit of its exit status when it fails.
enum Failure : int {
    stillRoot = 1,
    wrongCapabilities = 2,
    markRefused = 4,
    tunAllowed = 8,
    rootRegained = 16,
    dropFailed = 32,
};

std::uint64_t effectiveCapabilities() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return ~0ull;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return ~0ull;
}

int checkUnprivileged() {
    int failures = 0;
    if (::getuid() == 0 || ::geteuid() == 0 || ::getgid() == 0)
        failures |= stillRoot;
    if (effectiveCapabilities() != (1ull << 13)) // CAP_NET_RAW
        failures |= wrongCapabilities;
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int mark = 0x9177;
    if (::setsockopt(socket, SOL_SOCKET, SO_MARK, &mark, sizeof(mark)) != 0)
        failures |= markRefused;
    ::close(socket);
    const int tun = ::open("/dev/net/tun", O_RDWR);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (tun >= 0 && ::ioctl(tun, TUNSETIFF, &request) == 0)
        failures |= tunAllowed;
    if (tun >= 0)
        ::close(tun);
    if (::setresuid(0, 0, 0) == 0)
        failures |= rootRegained;
    return failures;
}

int exitStatusOf(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> tunLinks() {
    std::vector<std::string> names;
    if (struct if_nameindex *all = ::if_nameindex()) {
        for (struct if_nameindex *entry = all; entry->if_index != 0; ++entry) {
            if (std::string_view(entry->if_name).starts_with("brimlo"))
                names.emplace_back(entry->if_name);
        }
        ::if_freenameindex(all);
    }
    return names;
}

std::size_t taggedEntries() {
    std::error_code error;
    const auto netlink = NetlinkSocket::open(error);
    CaptureRouting found;
    if (!netlink || readCaptureRouting(*netlink, found))
        return std::size_t(-1);
    return found.rules.size() + found.routes.size();
}

// What `ip` reports of rules, routes (every table, both families) and links.
QByteArray networkSnapshot() {
    QByteArray all;
    const QList<QStringList> views{{"-j", "rule"}, {"-6", "-j", "rule"}, {"-j", "route", "show", "table", "all"},
                                   {"-6", "-j", "route", "show", "table", "all"}, {"-j", "link"}};
    for (const QStringList &view : views) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), view);
        ip.waitForFinished();
        all += ip.readAllStandardOutput() + ip.readAllStandardError() + '\n';
    }
    return all;
}

} // namespace

class TunKeeperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { BRIMLO_REQUIRE_ENVIRONMENT(enterPrivateNetworkNamespace()); }

    void invokingUserIsNeverRoot() {
        const struct Case {
            const char *pkexec;
            const char *sudo;
            uid_t expected;
        } cases[] = {
            {"1", nullptr, 1},            // daemon: a user the system knows
            {"1234", nullptr, kNobody},   // pkexec names no group: an unknown user is not taken
            {nullptr, "4321", 4321},
            {"0", nullptr, kNobody},
            {nullptr, "0", kNobody},
            {"12ab", nullptr, kNobody},
            {nullptr, nullptr, kNobody},
        };
        for (const Case &c : cases) {
            c.pkexec ? qputenv("PKEXEC_UID", c.pkexec) : qunsetenv("PKEXEC_UID");
            c.sudo ? qputenv("SUDO_UID", c.sudo) : qunsetenv("SUDO_UID");
            qputenv("SUDO_GID", "4321");
            const auto user = invokingUser();
            QVERIFY(user);
            QCOMPARE(user->uid, c.expected);
            QVERIFY(user->gid != 0);
        }
        qunsetenv("PKEXEC_UID");
        qunsetenv("SUDO_UID");
        qunsetenv("SUDO_GID");
    }

    // A keeper killed part-way through setting up leaves the routing of the steps it finished
    // and loses the device with its descriptor; the clean-up every start runs first puts the
    // network back as it was, whichever step it died after.
    void everySetUpStepIsUndoneByTheNextStart() {
        QCOMPARE(taggedEntries(), std::size_t(0));
        const QByteArray before = networkSnapshot();
        RoutingPlan plan;
        plan.directRanges.push_back({asio::ip::make_address("203.0.113.0"), 24});
        const std::size_t steps = plannedRoutes(plan).size() + plannedRules(plan).size();
        QVERIFY(steps > 4);
        for (std::size_t finished = 0; finished <= steps; ++finished) {
            std::error_code error;
            const CaptureDevice device = setUpCapture(TunSettings{}, plan, error);
            QVERIFY2(!error, error.message().c_str());
            // Take back, newest first, what the steps after the kill would have added.
            const auto netlink = NetlinkSocket::open(error);
            QVERIFY(netlink);
            std::size_t undo = steps - finished;
            const std::vector<RuleSpec> rules = plannedRules(plan);
            for (auto rule = rules.rbegin(); undo > 0 && rule != rules.rend(); ++rule, --undo) {
                NetlinkMessage message = ruleMessage(*rule, false);
                QVERIFY(!netlink->request(message));
            }
            const std::vector<RouteSpec> routes = plannedRoutes(plan);
            for (auto route = routes.rbegin(); undo > 0 && route != routes.rend(); ++route, --undo) {
                NetlinkMessage message = routeMessage(*route, device.index, false);
                QVERIFY(!netlink->request(message));
            }
            QCOMPARE(taggedEntries(), finished);
            ::close(device.descriptor); // the kill: the device goes with its last descriptor

            QVERIFY(!tearDownCapture());
            QTRY_COMPARE_WITH_TIMEOUT(networkSnapshot(), before, 5000);
        }
    }

    // After the drop: another user, CAP_NET_RAW alone, SO_MARK still allowed, no tun, no way back.
    void dropKeepsOnlyTheMark() {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
            ::_exit(dropPrivileges({kNobody, kNobody}) ? dropFailed : checkUnprivileged());
        QCOMPARE(exitStatusOf(child), 0);
    }

    // The keeper sets up for the unprivileged side and puts everything back when that side is
    // killed; requests it cannot read are refused without ending it.
    void keeperCleansUpAfterSigkill() {
        QCOMPARE(taggedEntries(), std::size_t(0));
        int ends[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0);
        int ready[2];
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);

        const pid_t keeper = ::fork();
        QVERIFY(keeper >= 0);
        if (keeper == 0) {
            ::close(ends[1]);
            serveCapture(ends[0]);
            ::_exit(0);
        }
        const pid_t service = ::fork();
        QVERIFY(service >= 0);
        if (service == 0) {
            ::close(ends[0]);
            // Garbage first: refused, and the keeper goes on.
            const char garbage[3] = {1, 2, 3};
            char answer[64];
            const bool refused = ::send(ends[1], garbage, sizeof(garbage), 0) == 3 && ::recv(ends[1], answer, sizeof(answer), 0) > 0;
            RoutingPlan plan;
            plan.directRanges.push_back({asio::ip::make_address("203.0.113.0"), 24});
            std::error_code error;
            const int tun = requestCapture(ends[1], plan, error);
            const char state = refused && tun >= 0 && !dropPrivileges({kNobody, kNobody}) ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &state, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(ready[1]);
        char state = 0;
        QCOMPARE(::read(ready[0], &state, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(state, 'y');
        QVERIFY(taggedEntries() > 0);
        QCOMPARE(tunLinks().size(), std::size_t(1));

        ::kill(service, SIGKILL);
        exitStatusOf(service);
        QCOMPARE(exitStatusOf(keeper), 0);
        QCOMPARE(taggedEntries(), std::size_t(0));
        QVERIFY(tunLinks().empty());
    }
};

QTEST_GUILESS_MAIN(TunKeeperTest)
#include "tst_tun_keeper.moc"
