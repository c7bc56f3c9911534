/*
 * Checks the table of client texts and both ways of reading it: ClientCopy::text with CopyParams
 * from C++, and CopyProvider with a QVariantMap from C++ or from a QJSEngine script. The tests
 * cover key format and uniqueness, and check that every literal key looked up under the source
 * tree's src directory exists. They also pin exact texts containing full-width and typographic
 * punctuation, the way {name} gaps are filled, and the InvalidArgumentError raised for an unknown
 * key. A lookup without params returns the table's own string data, and inside a script that error
 * reaches the caller as a JavaScript error.
 */
#include "common/failures.h"
#include "copy/client_copy.h"
#include "copy/copy_provider.h"

#include <QJSEngine>
#include <QRegularExpression>
#include <QSet>
#include <QDirIterator>
#include <QTest>

using namespace brimlo;

Q_DECLARE_METATYPE(brimlo::CopyParams)

class ClientCopyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tableShape();
    void everyKeyInUseExists();
    void trickyTexts_data();
    void trickyTexts();
    void filling_data();
    void filling();
    void unknownKeyIsRejected_data();
    void unknownKeyIsRejected();
    void textWithoutParamsSharesTableData();
    void providerFillsFromAMap_data();
    void providerFillsFromAMap();
    void providerReportsUnknownKeyToScript();
};

// Keys are lower-case words joined by single underscores and appear once. Each maps to non-empty
// text, and text(key) returns exactly the entry the table lists.
void ClientCopyTest::tableShape() {
    const auto &entries = ClientCopy::entries();
    // Matches tray_status_connected; rejects Common_Close, a leading or trailing underscore and a
    // doubled underscore.
    static const QRegularExpression keyShape(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
    QSet<QString> keys;
    for (const auto &[key, text] : entries) {
        QVERIFY2(keyShape.match(key).hasMatch(), qPrintable(key));
        QVERIFY2(!keys.contains(key), qPrintable(key));
        keys.insert(key);
        QVERIFY2(!text.isEmpty(), qPrintable(key));
        QCOMPARE(ClientCopy::text(key), text);
    }
}

// Every key the views and the C++ code look up is in the table: a misspelt key would only
// show up as an error at run time, on the page that uses it.
void ClientCopyTest::everyKeyInUseExists() {
    // Only literal keys in these two call forms are found: Copy.text("key") in QML and
    // ClientCopy::text(u"key") in C++. A key built at run time is not checked here.
    static const QRegularExpression qmlUse(QStringLiteral("Copy\\.text\\(\"([a-z0-9_]+)\""));
    static const QRegularExpression cppUse(QStringLiteral("ClientCopy::text\\(u\"([a-z0-9_]+)\""));
    QSet<QString> known;
    for (const auto &entry : ClientCopy::entries())
        known.insert(entry.first);
    int uses = 0;
    // The test runner must set this variable to the source root; without it the test fails here
    // instead of scanning nothing.
    const QString sources = qEnvironmentVariable("BRIMLO_SOURCE_DIR");
    QVERIFY2(!sources.isEmpty(), "BRIMLO_SOURCE_DIR names the source tree");
    QDirIterator files(sources + QStringLiteral("/src"), {QStringLiteral("*.qml"), QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        // QML files use the QML pattern and every other matched file (*.cpp) uses the C++ one;
        // capture group 1 is the key.
        for (const auto &match : (path.endsWith(QLatin1String(".qml")) ? qmlUse : cppUse).globalMatch(source)) {
            ++uses;
            QVERIFY2(known.contains(match.captured(1)), qPrintable(path + QStringLiteral(": ") + match.captured(1)));
        }
    }
    // The patterns still find the lookups (a changed call form would make this test pass vacuously).
    QVERIFY(uses > 0);
}

// Exact texts read without params: placeholders stay as written, braces included. The rows pin
// punctuation that is easy to swap for its ASCII look-alike when editing.
void ClientCopyTest::trickyTexts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // Ellipsis, full-width brackets and commas, curly quotes, the middle dot.
    QTest::newRow("ellipsis") << "startup_metadata" << QStringLiteral("正在读取本机配置…");
    QTest::newRow("ellipsis short") << "access_preparing" << QStringLiteral("正在生成…");
    QTest::newRow("full-width brackets") << "lan_share_enabled" << QStringLiteral("已开启（SOCKS5 / HTTP）");
    QTest::newRow("three gaps") << "route_current_a11y"
                                << QStringLiteral("入口节点 {entry_node}，落地节点 {landing_node}，{load}。");
    QTest::newRow("curly quotes") << "quit_failure_recovery"
                                  << QStringLiteral("Brimlo 仍可能保留 VPN 或系统代理设置。请重试退出，或选择“继续使用”返回客户端。");
    QTest::newRow("middle dot") << "tray_tooltip_update_required" << QStringLiteral("Brimlo · 需要更新后才能继续使用");
    QTest::newRow("firewall") << "lan_share_firewall"
                              << QStringLiteral("连不上时，请在系统防火墙中允许 Brimlo 接受传入连接，不要直接关闭防火墙。");
    QTest::newRow("version gap") << "update_required_body"
                                 << QStringLiteral("当前版本已停止支持，更新到 {version} 后即可继续使用。");
    QTest::newRow("full-width colon") << "android_proxy_summary_whitelist" << QStringLiteral("白名单：{count} 个应用");
    QTest::newRow("trailing full stop") << "route_no_changes" << QStringLiteral("线路没有变化。");
    QTest::newRow("title with product") << "quit_failure_title" << QStringLiteral("还不能退出 Brimlo");
    // No space before the gap: the caller's value brings its own separator, as the filling rows
    // pass ' · ' at the start of the node.
    QTest::newRow("tray gap without space") << "tray_status_connecting" << QStringLiteral("正在连接{node}");
}

void ClientCopyTest::trickyTexts() {
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(ClientCopy::text(key), expected);
}

// Worked cases of the filling rules. An empty node leaves the bare text, a param with no gap is
// ignored, and a gap without a param keeps its braces. Numbers are written in decimal, including
// -5 and the full unsigned 18446744073709551615 rather than a wrapped negative. A double is
// written by its text form, 1.5.
void ClientCopyTest::filling_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<CopyParams>("params");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty node") << "tray_status_connected" << CopyParams{{"node", QString()}} << QStringLiteral("已连接");
    QTest::newRow("route node") << "tray_status_connected" << CopyParams{{"node", QStringLiteral(" · 东京 / 大阪")}}
                                << QStringLiteral("已连接 · 东京 / 大阪");
    QTest::newRow("gaps filled in text order whatever the param order")
        << "route_current_a11y"
        << CopyParams{{"load", QStringLiteral("负载 40%")}, {"landing_node", QStringLiteral("B")},
                      {"entry_node", QStringLiteral("A")}}
        << QStringLiteral("入口节点 A，落地节点 B，负载 40%。");
    QTest::newRow("surplus param") << "common_close" << CopyParams{{"version", QStringLiteral("2.0.0")}}
                                   << QStringLiteral("关闭");
    QTest::newRow("missing param stays") << "per_app_selected" << CopyParams{} << QStringLiteral("已选 {count} 个");
    QTest::newRow("partly filled") << "route_current_a11y" << CopyParams{{"load", QStringLiteral("L")}}
                                   << QStringLiteral("入口节点 {entry_node}，落地节点 {landing_node}，L。");
    QTest::newRow("int in decimal") << "per_app_selected" << CopyParams{{"count", 12}} << QStringLiteral("已选 12 个");
    QTest::newRow("negative long long") << "entry_node_rtt_value" << CopyParams{{"milliseconds", qint64(-5)}}
                                        << QStringLiteral("-5 ms");
    QTest::newRow("large unsigned") << "route_entry_rtt_value"
                                    << CopyParams{{"milliseconds", quint64(18446744073709551615ULL)}}
                                    << QStringLiteral("入口 18446744073709551615 ms");
    QTest::newRow("other value by its text form") << "update_available_body" << CopyParams{{"version", 1.5}}
                                                  << QStringLiteral("1.5 已发布，包含最新改进。暂不更新也可以继续使用当前版本。");
    // Traced by the rows, params are substituted in the order given. Here entry_node first writes
    // {load} into the text, and the later load param then replaces both {load} gaps with L.
    QTest::newRow("value naming a later gap is replaced again")
        << "route_current_a11y"
        << CopyParams{{"entry_node", QStringLiteral("{load}")}, {"landing_node", QStringLiteral("B")},
                      {"load", QStringLiteral("L")}}
        << QStringLiteral("入口节点 L，落地节点 B，L。");
    // Here load is substituted first, so the {load} that entry_node writes afterwards is left as
    // it is. A value naming its own gap (next row) is likewise not expanded again.
    QTest::newRow("value naming an earlier gap stays")
        << "route_current_a11y"
        << CopyParams{{"load", QStringLiteral("L")}, {"entry_node", QStringLiteral("{load}")},
                      {"landing_node", QStringLiteral("B")}}
        << QStringLiteral("入口节点 {load}，落地节点 B，L。");
    QTest::newRow("value naming its own gap") << "tray_status_connecting" << CopyParams{{"node", QStringLiteral("{node}")}}
                                              << QStringLiteral("正在连接{node}");
    QTest::newRow("action label") << "button_vpn_a11y" << CopyParams{{"action", QStringLiteral("断开")}}
                                      << QStringLiteral("断开 VPN");
}

void ClientCopyTest::filling() {
    QFETCH(QString, key);
    QFETCH(CopyParams, params);
    QFETCH(QString, expected);
    QCOMPARE(ClientCopy::text(key, params), expected);
}

// The unknown keys include a case variant of an existing key, so lookup is case-sensitive, and the
// empty key. The last row checks that the path with params rejects too.
void ClientCopyTest::unknownKeyIsRejected_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("withParams");
    QTest::newRow("misspelled") << "comon_close" << false;
    QTest::newRow("different case") << "Common_Close" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("with params") << "tray_status_connectd" << true;
}

void ClientCopyTest::unknownKeyIsRejected() {
    QFETCH(QString, key);
    QFETCH(bool, withParams);
    // Any exception other than InvalidArgumentError escapes the try and fails the test; reaching
    // QFAIL means nothing was thrown.
    try {
        if (withParams)
            ClientCopy::text(key, CopyParams{{"node", QString()}});
        else
            ClientCopy::text(key);
        QFAIL("an unknown key must raise");
    } catch (const InvalidArgumentError &error) {
        QCOMPARE(error.argumentName(), QStringLiteral("key"));
        QCOMPARE(error.message(), QStringLiteral("unknown client copy key"));
        QCOMPARE(error.invalidValue(), key);
    }
}

// Equal data pointers: two lookups without params return strings that share the table's storage
// rather than separate copies.
void ClientCopyTest::textWithoutParamsSharesTableData() {
    const QString first = ClientCopy::text(u"access_title");
    const QString second = ClientCopy::text(u"access_title");
    QCOMPARE(first.constData(), second.constData());
}

// The same rules through the provider, with params as the QVariantMap a script would pass: a
// surplus key such as zzz is ignored and an int fills as decimal.
void ClientCopyTest::providerFillsFromAMap_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no params") << "access_copy" << QVariantMap{} << QStringLiteral("复制链接");
    QTest::newRow("all gaps") << "route_current_a11y"
                              << QVariantMap{{"load", QStringLiteral("L")}, {"entry_node", QStringLiteral("A")},
                                             {"landing_node", QStringLiteral("B")}}
                              << QStringLiteral("入口节点 A，落地节点 B，L。");
    QTest::newRow("int from script") << "android_proxy_summary_blacklist" << QVariantMap{{"count", 3}}
                                     << QStringLiteral("黑名单：3 个应用");
    QTest::newRow("surplus ignored") << "tray_update_available"
                                     << QVariantMap{{"version", QStringLiteral("1.5.0")}, {"zzz", QStringLiteral("x")}}
                                     << QStringLiteral("更新到 Brimlo 1.5.0");
}

void ClientCopyTest::providerFillsFromAMap() {
    QFETCH(QString, key);
    QFETCH(QVariantMap, params);
    QFETCH(QString, expected);
    CopyProvider provider;
    QCOMPARE(provider.text(key, params), expected);
}

void ClientCopyTest::providerReportsUnknownKeyToScript() {
    // Outside a script the defect surfaces as the table's own error.
    CopyProvider detached;
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, detached.text(QStringLiteral("no_such_key")));

    QJSEngine engine;
    // Created without a parent, so under QJSEngine's rule for such objects the engine's garbage
    // collector owns it, which is why it is not deleted here.
    auto *provider = new CopyProvider;
    engine.globalObject().setProperty(QStringLiteral("copy"), engine.newQObject(provider));

    // The script's object literal reaches the provider as a map and is filled like the C++ rows.
    const QJSValue filled = engine.evaluate(QStringLiteral("copy.text('tray_status_connected', {node: ' · A'})"));
    QVERIFY(!filled.isError());
    QCOMPARE(filled.toString(), QStringLiteral("已连接 · A"));

    // The same unknown key that throws in C++ comes back from evaluate as a JavaScript error value
    // carrying the table's message, instead of an exception escaping the engine.
    const QJSValue failed = engine.evaluate(QStringLiteral("copy.text('no_such_key')"));
    QVERIFY(failed.isError());
    QVERIFY2(failed.toString().contains(QStringLiteral("unknown client copy key")), qPrintable(failed.toString()));
}

QTEST_GUILESS_MAIN(ClientCopyTest)
#include "tst_client_copy.moc"
