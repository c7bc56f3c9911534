// Text rules both programs apply: safe web links, host slugs and client versions.

#include "protocol/client_version.h"
#include "protocol/host_slug.h"
#include "protocol/web_url.h"

#include <QTest>

using namespace brimlo;

class TextRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void safeWebUrls_data();
    void safeWebUrls();
    void hostSlugs_data();
    void hostSlugs();
    void versions_data();
    void versions();
    void versionsOrderByNumbers();
    void nextVersion_data();
    void nextVersion();
};

void TextRulesTest::safeWebUrls_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("safe");
    const QString longPath = QStringLiteral("https://brimlo.example/");

    QTest::newRow("https host") << "https://brimlo.example/download?v=2#notes" << 4096 << true;
    QTest::newRow("https upper-case scheme") << "HTTPS://Brimlo.Example/" << 4096 << true;
    QTest::newRow("https with port") << "https://brimlo.example:8443/" << 4096 << true;
    QTest::newRow("https port 65535") << "https://brimlo.example:65535/" << 4096 << true;
    QTest::newRow("https port 0") << "https://brimlo.example:0/" << 4096 << false;
    QTest::newRow("https port 65536") << "https://brimlo.example:65536/" << 4096 << false;
    QTest::newRow("user information") << "https://user@brimlo.example/" << 4096 << false;
    QTest::newRow("user and password") << "https://user:secret@brimlo.example/" << 4096 << false;
    QTest::newRow("no authority") << "https:brimlo.example/path" << 4096 << false;
    QTest::newRow("empty host") << "https:///path" << 4096 << false;
    QTest::newRow("relative") << "/download" << 4096 << false;
    QTest::newRow("not a URI") << "https://brimlo example/" << 4096 << false;
    QTest::newRow("ftp") << "ftp://brimlo.example/file" << 4096 << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << 4096 << false;
    QTest::newRow("http localhost any port") << "http://localhost:47123/callback" << 4096 << true;
    QTest::newRow("http LOCALHOST") << "http://LOCALHOST/" << 4096 << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1/" << 4096 << true;
    QTest::newRow("http 127.255.255.255") << "http://127.255.255.255:80/" << 4096 << true;
    QTest::newRow("http IPv6 loopback") << "http://[::1]:8080/" << 4096 << true;
    QTest::newRow("http IPv6 loopback long form") << "http://[0:0:0:0:0:0:0:1]/" << 4096 << true;
    QTest::newRow("http IPv6 mapped IPv4") << "http://[::ffff:127.0.0.1]/" << 4096 << false;
    QTest::newRow("http 10.0.0.1") << "http://10.0.0.1/" << 4096 << false;
    QTest::newRow("http 127.000.0.1") << "http://127.000.0.1/" << 4096 << false;
    QTest::newRow("http 127.1") << "http://127.1/" << 4096 << false;
    QTest::newRow("http 127.0.0.256") << "http://127.0.0.256/" << 4096 << false;
    QTest::newRow("http hex loopback") << "http://0x7f.0.0.1/" << 4096 << false;
    QTest::newRow("http host name") << "http://brimlo.example/" << 4096 << false;
    QTest::newRow("http localhost lookalike") << "http://localhost.brimlo.example/" << 4096 << false;
    QTest::newRow("at the limit") << longPath + QString(2048 - longPath.size(), 'a') << 2048 << true;
    QTest::newRow("over the limit") << longPath + QString(2049 - longPath.size(), 'a') << 2048 << false;
    QTest::newRow("limit counts code points")
        << longPath + QStringLiteral("😀").repeated(2048 - longPath.size()) << 2048 << true;
    QTest::newRow("zero limit") << "https://brimlo.example/" << 0 << false;
}

void TextRulesTest::safeWebUrls() {
    QFETCH(QString, uri);
    QFETCH(int, maxLength);
    QFETCH(bool, safe);
    QCOMPARE(isSafeWebUrl(uri, maxLength), safe);
}

void TextRulesTest::hostSlugs_data() {
    QTest::addColumn<QString>("slug");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letter") << "a" << true;
    QTest::newRow("digit") << "7" << true;
    QTest::newRow("label") << "hk-01" << true;
    QTest::newRow("63 characters") << QString(63, 'a') << true;
    QTest::newRow("64 characters") << QString(64, 'a') << false;
    QTest::newRow("reserved") << "access" << false;
    QTest::newRow("reserved as part") << "access-1" << true;
    QTest::newRow("leading hyphen") << "-hk" << false;
    QTest::newRow("trailing hyphen") << "hk-" << false;
    QTest::newRow("upper case") << "Hk" << false;
    QTest::newRow("dot") << "hk.01" << false;
    QTest::newRow("empty") << "" << false;
}

void TextRulesTest::hostSlugs() {
    QFETCH(QString, slug);
    QFETCH(bool, valid);
    QCOMPARE(isValidHostSlug(slug), valid);
}

void TextRulesTest::versions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major"); // -1 when refused
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::newRow("plain") << "1.4.0" << 1 << 4 << 0;
    QTest::newRow("largest") << "999.999.999" << 999 << 999 << 999;
    QTest::newRow("zero major") << "0.0.1" << 0 << 0 << 1;
    for (const char *bad : {"1.02.3", "01.2.3", "1.2", "1000.0.0", "1.2.3-beta", "0.0.0", "1.2.3.4", "v1.2.3", "1.2.3 ",
                            "١.٢.٣"})
        QTest::addRow("refused %s", bad) << QString::fromUtf8(bad) << -1 << -1 << -1;
}

void TextRulesTest::versions() {
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    const std::optional<ClientVersion> read = clientVersionFromText(text);
    if (major < 0) {
        QVERIFY(!read);
        return;
    }
    QVERIFY(read);
    const ClientVersion &version = *read;
    QCOMPARE(version.text, text);
    QCOMPARE(version.major, major);
    QCOMPARE(version.minor, minor);
    QCOMPARE(version.patch, patch);
}

void TextRulesTest::versionsOrderByNumbers() {
    const auto v = [](const char *text) { return clientVersionFromText(QLatin1String(text)).value(); };
    QVERIFY(v("1.9.0") < v("1.10.0"));
    QVERIFY(v("2.0.0") > v("1.999.999"));
    QVERIFY(v("1.2.3") == v("1.2.3"));
    QVERIFY(!(v("1.2.3") < v("1.2.3")));
}

void TextRulesTest::nextVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("next"); // "" when there is none
    QTest::newRow("patch") << "1.4.0" << "1.4.1";
    QTest::newRow("patch carries") << "1.4.999" << "1.5.0";
    QTest::newRow("minor carries") << "1.999.999" << "2.0.0";
    QTest::newRow("highest") << "999.999.999" << "";
}

void TextRulesTest::nextVersion() {
    QFETCH(QString, version);
    QFETCH(QString, next);
    const std::optional<ClientVersion> following = clientVersionFromText(version).value().next();
    QCOMPARE(following ? following->text : QString(), next);
    if (following)
        QCOMPARE(*following, clientVersionFromText(next).value()); // numbers and text agree
}

QTEST_GUILESS_MAIN(TextRulesTest)
#include "tst_text_rules.moc"
