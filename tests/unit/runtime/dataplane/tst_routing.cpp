// Which way a connection goes: the direct rules format, the smart and global decisions, and
// what is closed to clients that are not this machine.

#include "dataplane/routing/direct_rules.h"
#include "dataplane/routing/route_policy.h"

#include <QTest>

#include <arpa/inet.h>
#include <unistd.h>

using namespace brimlo::runtime_service;

Q_DECLARE_METATYPE(RouteChoice)

namespace {

const char kRules[] = "# comment\n"
                      "example.cn   # trailing comment\n"
                      ".Domestic.Example\n"
                      "\n"
                      "203.0.113.0/24\n"
                      "2001:db8::/32\n"
                      "198.51.100.7\n";

Target target(const char *host) { return *Target::fromHost(host, 443); }

// A machine with a wired LAN adapter and a container bridge.
std::shared_ptr<HostNetworks> fakeHost() {
    return std::make_shared<HostNetworks>(
        [](const std::string &name) { return name == "eth0"; },
        [] {
            return std::vector<InterfaceAddress>{{"lo", asio::ip::make_address("127.0.0.1"), 8},
                                                 {"lo", asio::ip::make_address("::1"), 128},
                                                 {"eth0", asio::ip::make_address("10.213.99.20"), 24},
                                                 {"docker0", asio::ip::make_address("172.17.0.1"), 16}};
        });
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

} // namespace

class RoutingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rulesMatch_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("direct");

        QTest::newRow("suffix itself") << "example.cn" << true;
        QTest::newRow("name under a suffix") << "a.b.example.cn" << true;
        QTest::newRow("leading dot and case ignored") << "WWW.domestic.example" << true;
        QTest::newRow("a longer label is not under it") << "notexample.cn" << false;
        QTest::newRow("a parent of a suffix") << "cn" << false;
        QTest::newRow("trailing dot of a full name") << "example.cn." << true;
        QTest::newRow("inside an IPv4 range") << "203.0.113.250" << true;
        QTest::newRow("outside an IPv4 range") << "203.0.114.1" << false;
        QTest::newRow("single address") << "198.51.100.7" << true;
        QTest::newRow("next to a single address") << "198.51.100.8" << false;
        QTest::newRow("inside an IPv6 range") << "2001:db8:1::5" << true;
        QTest::newRow("IPv4-mapped IPv6 in an IPv4 range") << "::ffff:203.0.113.9" << true;
        QTest::newRow("a name never matches a range") << "203.0.113.example" << false;
    }
    void rulesMatch() {
        QFETCH(QString, host);
        QFETCH(bool, direct);
        const DirectRules rules = DirectRules::parse(kRules);
        const Target parsed = target(host.toLatin1().constData());
        const bool matched = parsed.address ? rules.matchesAddress(*parsed.address) : rules.matchesName(parsed.host);
        QCOMPARE(matched, direct);
    }

    void malformedRulesNameTheirLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");

        QTest::newRow("prefix too long") << "ok.cn\n10.0.0.0/33\n" << "line 2";
        QTest::newRow("prefix not a number") << "10.0.0.0/x\n" << "line 1";
        QTest::newRow("empty prefix") << "\n\n10.0.0.0/\n" << "line 3";
        QTest::newRow("not a host name") << "bad name.cn\n" << "line 1";
        QTest::newRow("a URL") << "https://example.cn/\n" << "line 1";
    }
    void malformedRulesNameTheirLine() {
        QFETCH(QString, text);
        QFETCH(QString, line);
        try {
            DirectRules::parse(text.toStdString());
            QFAIL("parsed");
        } catch (const DirectRulesError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(line), error.what());
        }
    }

    void bundledRulesParse() {
        const DirectRules &rules = DirectRules::bundled();
        QVERIFY(rules.matchesName("www.baidu.com"));
        QVERIFY(rules.matchesName("gov.cn"));
        QVERIFY(!rules.matchesName("example.com"));
    }

    void decisions_data() {
        QTest::addColumn<bool>("global");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("fromPeer");
        QTest::addColumn<RouteChoice>("choice");

        constexpr auto D = RouteChoice::Direct;
        constexpr auto R = RouteChoice::Route;
        constexpr auto X = RouteChoice::Refuse;
        const std::string ownName = hostName();
        const struct {
            const char *name;
            const char *host;
            RouteChoice smart;
            RouteChoice global;
            RouteChoice smartFromPeer;
        } rows[] = {
            {"loopback IPv4", "127.0.0.1", D, D, X},
            {"loopback elsewhere in 127/8", "127.8.9.10", D, D, X},
            {"loopback IPv6", "::1", D, D, X},
            {"mapped loopback", "::ffff:127.0.0.1", D, D, X},
            {"unspecified reaches this machine", "0.0.0.0", D, D, X},
            {"short numeric form", "127.1", D, D, X},
            {"one decimal number", "2130706433", D, D, X},
            {"one hexadecimal number", "0x7f000001", D, D, X},
            {"octal parts", "0177.0.0.1", D, D, X},
            {"address with a trailing dot", "127.0.0.1.", D, D, X},
            {"localhost name", "localhost", D, D, X},
            {"name under localhost", "app.localhost", D, D, X},
            {"this host's name", ownName.c_str(), D, D, X},
            {"this host's LAN address", "10.213.99.20", D, D, X},
            {"this host's LAN address, mapped", "::ffff:10.213.99.20", D, D, X},
            {"a container behind this host's bridge", "172.17.0.5", D, D, X},
            {"link-local IPv4", "169.254.10.1", D, D, X},
            {"link-local IPv6", "fe80::1", D, D, X},
            {"another host on the LAN", "10.213.99.7", D, R, D},
            {"private 10/8", "10.1.2.3", D, R, D},
            {"private 172.16/12", "172.31.0.1", D, R, D},
            {"just outside 172.16/12", "172.32.0.1", R, R, R},
            {"private 192.168/16", "192.168.1.1", D, R, D},
            {"carrier-grade NAT", "100.64.0.1", D, R, D},
            {"unique-local IPv6", "fd00::1", D, R, D},
            {"direct rule name", "www.example.cn", D, R, D},
            {"direct rule range", "203.0.113.5", D, R, D},
            {"public address", "8.8.8.8", R, R, R},
            {"public name", "example.com", R, R, R},
            {"name that looks local is not resolved", "router.lan", R, R, R},
            {"number too large for an address is a name", "4294967296", R, R, R},
        };
        for (const auto &row : rows) {
            QTest::addRow("smart: %s", row.name) << false << row.host << false << row.smart;
            QTest::addRow("global: %s", row.name) << true << row.host << false << row.global;
            QTest::addRow("smart, peer: %s", row.name) << false << row.host << true << row.smartFromPeer;
        }
        QTest::newRow("global, peer: loopback") << true << "127.0.0.1" << true << X;
        QTest::newRow("global, peer: this host's LAN address") << true << "10.213.99.20" << true << X;
        QTest::newRow("global, peer: public") << true << "example.com" << true << R;
    }
    void decisions() {
        QFETCH(bool, global);
        QFETCH(QString, host);
        QFETCH(bool, fromPeer);
        QFETCH(RouteChoice, choice);
        RoutePolicy policy{global ? RoutingMode::Global : RoutingMode::Smart,
                           std::make_shared<const DirectRules>(DirectRules::parse(kRules))};
        const auto hosts = fakeHost();
        QCOMPARE(policy.decide(target(host.toLatin1().constData()), fromPeer, *hosts), choice);
    }

    // Every text the C library reads as an IPv4 address without DNS is one to us, and the same one.
    void numericFormsMatchTheCLibrary() {
        const char *texts[] = {"127.1", "2130706433", "0x7f000001", "0X7F.1", "0177.0.0.1", "127.0x0.1", "00",
                               "0", "4294967295", "4294967296", "1.2.3.256", "1.2.65536", "1.16777216", "1.2.3.4.5",
                               "08", "09.1", "0x", "0x.1", "1.", ".1", "1..2", "1a", "0xg", "10.0.0.1", "255.255.255.255"};
        for (const char *text : texts) {
            in_addr parsed{};
            const bool byLibrary = ::inet_aton(text, &parsed) != 0;
            const auto ours = parseNumericIPv4(text);
            QVERIFY2(ours.has_value() == byLibrary, text);
            if (ours)
                QVERIFY2(ours->to_uint() == ntohl(parsed.s_addr), text);
        }
    }

    void targetsRefuseWhatIsNoHostName_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("space") << QByteArray("a b");
        QTest::newRow("slash") << QByteArray("a/b");
        QTest::newRow("NUL") << QByteArray("a\0b", 3);
        QTest::newRow("only dots") << QByteArray("..");
        QTest::newRow("too long") << QByteArray(254, 'a');
    }
    void targetsRefuseWhatIsNoHostName() {
        QFETCH(QByteArray, host);
        QVERIFY(!Target::fromHost(std::string_view(host.constData(), std::size_t(host.size())), 80));
    }
};

QTEST_APPLESS_MAIN(RoutingTest)
#include "tst_routing.moc"
