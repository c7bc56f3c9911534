// Which way a connection goes: the direct rules format and the smart and global decisions.

#include "dataplane/routing/direct_rules.h"
#include "dataplane/routing/route_policy.h"

#include <QtTest>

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
        QTest::addColumn<bool>("lanClient");
        QTest::addColumn<RouteChoice>("choice");

        const struct {
            const char *name;
            const char *host;
            RouteChoice smart;
            RouteChoice global;
            RouteChoice smartFromLan;
        } rows[] = {
            {"loopback IPv4", "127.0.0.1", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"loopback elsewhere in 127/8", "127.8.9.10", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"loopback IPv6", "::1", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"mapped loopback", "::ffff:127.0.0.1", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"unspecified reaches this machine", "0.0.0.0", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"localhost name", "localhost", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"name under localhost", "app.localhost", RouteChoice::Direct, RouteChoice::Direct, RouteChoice::Refuse},
            {"link-local IPv4", "169.254.10.1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Refuse},
            {"link-local IPv6", "fe80::1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Refuse},
            {"private 10/8", "10.1.2.3", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"private 172.16/12", "172.31.0.1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"just outside 172.16/12", "172.32.0.1", RouteChoice::Route, RouteChoice::Route, RouteChoice::Route},
            {"private 192.168/16", "192.168.1.1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"carrier-grade NAT", "100.64.0.1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"unique-local IPv6", "fd00::1", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"direct rule name", "www.example.cn", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"direct rule range", "203.0.113.5", RouteChoice::Direct, RouteChoice::Route, RouteChoice::Direct},
            {"public address", "8.8.8.8", RouteChoice::Route, RouteChoice::Route, RouteChoice::Route},
            {"public name", "example.com", RouteChoice::Route, RouteChoice::Route, RouteChoice::Route},
            {"name that looks local is not resolved", "router.lan", RouteChoice::Route, RouteChoice::Route,
             RouteChoice::Route},
        };
        for (const auto &row : rows) {
            QTest::addRow("smart: %s", row.name) << false << row.host << false << row.smart;
            QTest::addRow("global: %s", row.name) << true << row.host << false << row.global;
            QTest::addRow("smart, LAN client: %s", row.name) << false << row.host << true << row.smartFromLan;
        }
        QTest::newRow("global, LAN client: loopback") << true << "127.0.0.1" << true << RouteChoice::Refuse;
        QTest::newRow("global, LAN client: link-local") << true << "169.254.1.1" << true << RouteChoice::Refuse;
        QTest::newRow("global, LAN client: public") << true << "example.com" << true << RouteChoice::Route;
    }
    void decisions() {
        QFETCH(bool, global);
        QFETCH(QString, host);
        QFETCH(bool, lanClient);
        QFETCH(RouteChoice, choice);
        RoutePolicy policy{global ? RoutingMode::Global : RoutingMode::Smart,
                           std::make_shared<const DirectRules>(DirectRules::parse(kRules))};
        QCOMPARE(policy.decide(target(host.toLatin1().constData()), lanClient), choice);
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
