// Reading the direct ranges' prefixes: the address, a length within the family, no host bits.

#include "capture/tun/routing_plan.h"

#include <QTest>

using namespace brimlo::tun;

// Each data row gives a prefix's text and whether parsePrefix should accept it.
class TunRoutingPlanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsPrefixes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("IPv4 network") << "198.51.100.0/24" << true;
        QTest::newRow("IPv4 host") << "203.0.113.9/32" << true;
        QTest::newRow("IPv4 everything") << "0.0.0.0/0" << true;
        QTest::newRow("IPv6 network") << "2001:db8::/32" << true;
        // The last octet 1 lies past the 24-bit length, so a host bit is set and the prefix is
        // refused.
        QTest::newRow("host bits set") << "198.51.100.1/24" << false;
        QTest::newRow("IPv6 host bits set") << "2001:db8::1/64" << false;
        QTest::newRow("IPv4 length above 32") << "10.0.0.0/33" << false;
        QTest::newRow("IPv6 length above 128") << "::/129" << false;
        QTest::newRow("no length") << "10.0.0.0" << false;
        QTest::newRow("empty length") << "10.0.0.0/" << false;
        QTest::newRow("signed length") << "10.0.0.0/+8" << false;
        QTest::newRow("trailing text") << "10.0.0.0/8x" << false;
        QTest::newRow("not an address") << "example.com/8" << false;
    }
    void readsPrefixes() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        IpPrefix prefix;
        // parsePrefix returns whether it accepted the text, and fills prefix when it does.
        QCOMPARE(parsePrefix(text.toStdString(), prefix), valid);
        // Accepted prefixes must print back as the exact input, so valid rows are written in the
        // address's canonical form; "2001:db8::/32" reads back the same way.
        if (valid)
            QCOMPARE(QStringLiteral("%1/%2").arg(QString::fromStdString(prefix.address.to_string())).arg(prefix.length),
                     text);
    }
};

// Runs the slots without creating a Qt application object.
QTEST_APPLESS_MAIN(TunRoutingPlanTest)
#include "tst_tun_routing_plan.moc"
