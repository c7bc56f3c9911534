// The runtime section of a bootstrap: entry nodes, hosts, traffic usage and reset times, and
// the round-trip hint that steers polling.

#include "runtime/schemas/iso_instant.h"
#include "runtime/schemas/runtime_configuration_schema.h"
#include "schema_fixtures.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class RuntimeConfigurationSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void configurationIsRead();
    void missingRuntimeGivesTheEmptyConfiguration();
    void defects_data();
    void defects();
    void resetTimes_data();
    void resetTimes();
    void rttPending_data();
    void rttPending();
};

void RuntimeConfigurationSchemaTest::configurationIsRead() {
    const RuntimeConfiguration configuration = parseRuntimeConfiguration(validBootstrap());

    // A Host holds name, slug, online and load percent, in the order the fixture gives them.
    const QList<Host> hosts{{QStringLiteral("香港 01"), QStringLiteral("hk-01"), true, 42.5},
                            {QStringLiteral("东京"), QStringLiteral("tokyo"), false, 0}};
    QCOMPARE(configuration.hosts(), hosts);
    QCOMPARE(configuration.hostsBySlug().value(QStringLiteral("tokyo")), hosts.at(1));
    // edge-b gives neither an RTT nor a tested flag, and it reads as no RTT and not tested.
    const QList<EdgeNode> nodes{{QStringLiteral("edge-a"), 35, true}, {QStringLiteral("edge-b"), std::nullopt, false}};
    QCOMPARE(configuration.entryNodes(), nodes);
    QCOMPARE(configuration.entryNodesByName().value(QStringLiteral("edge-b")), nodes.at(1));
    QCOMPARE(configuration.activeEntryNode(), QStringLiteral("edge-a"));
    // The third value matches the tier's speed_bps. The reset time is read as UTC midnight.
    const TrafficUsage traffic{10, 20, 1000000, QDateTime(QDate(2025, 7, 1), QTime(0, 0), Qt::UTC)};
    QCOMPARE(configuration.traffic(), traffic);

    // Parsing the same reply twice yields equal configurations, and changing a single host's load
    // makes them unequal, so equality includes host load.
    QCOMPARE(parseRuntimeConfiguration(validBootstrap()), configuration);
    const Json slower = patched(validBootstrap(), QStringLiteral("/runtime/hosts/0/load_percent"), QStringLiteral("43"));
    QVERIFY(!(parseRuntimeConfiguration(slower) == configuration));

    // A null RTT reads as no value, just as an absent one does.
    const Json nullRtt = patched(validBootstrap(), QStringLiteral("/runtime/entry_nodes/0/tcp_rtt_ms"), QStringLiteral("null"));
    QCOMPARE(parseRuntimeConfiguration(nullRtt).entryNodes().first().tcpRttMs, std::nullopt);
}

void RuntimeConfigurationSchemaTest::missingRuntimeGivesTheEmptyConfiguration() {
    // Removing runtime and setting it to null both yield a default-built configuration: no hosts,
    // no entry nodes, default traffic and no reset time.
    for (const QString &replacement : {QStringLiteral("<remove>"), QStringLiteral("null")}) {
        const RuntimeConfiguration configuration =
            parseRuntimeConfiguration(patched(validBootstrap(), QStringLiteral("/runtime"), replacement));
        QCOMPARE(configuration, RuntimeConfiguration());
        QVERIFY(configuration.hosts().isEmpty());
        QVERIFY(configuration.entryNodesByName().isEmpty());
        QCOMPARE(configuration.traffic(), TrafficUsage());
        QVERIFY(!configuration.traffic().resetsAt);
    }
}

void RuntimeConfigurationSchemaTest::defects_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("message");

    // Whether runtime is an object is reported under "bootstrap.runtime", while its contents are
    // reported under "runtime configuration".
    QTest::newRow("runtime not an object") << "/runtime" << "[]" << "bootstrap.runtime 必须是对象";
    QTest::newRow("runtime with stranger") << "/runtime/x" << "1" << "runtime configuration 包含未知字段 x";
    QTest::newRow("hosts missing") << "/runtime/hosts" << "<remove>" << "runtime configuration.hosts 必须是数组";
    QTest::newRow("traffic missing") << "/runtime/traffic" << "<remove>" << "runtime configuration.traffic 必须是对象";
    QTest::newRow("active node missing") << "/runtime/active_entry_node" << "<remove>"
                                         << "runtime configuration.active_entry_node 必须是字符串";
    QTest::newRow("entry nodes not an array") << "/runtime/entry_nodes" << "{}" << "runtime configuration.entry_nodes 必须是数组";
    // Hosts are valid here, so the failing entry_nodes[1] shows that entry nodes are checked.
    QTest::newRow("entry nodes before hosts") << "/runtime/entry_nodes/1" << "5"
                                              << "runtime configuration.entry_nodes[1] 必须是对象";
    // With null entry_nodes, the active node "edge-a" is not in the directory. An empty active
    // node is accepted, as the next two rows show.
    QTest::newRow("active node without entry nodes") << "/runtime/entry_nodes" << "null"
                                                     << "runtime configuration.active_entry_node 不在边缘节点目录中";
    QTest::newRow("active node unknown") << "/runtime/active_entry_node" << "\"edge-z\""
                                         << "runtime configuration.active_entry_node 不在边缘节点目录中";
    QTest::newRow("no active node") << "/runtime/active_entry_node" << "\"\"" << "";
    QTest::newRow("two nodes named alike") << "/runtime/entry_nodes/1/name" << "\"edge-a\""
                                           << "runtime configuration.entry_nodes 包含重复名称";
    QTest::newRow("node with stranger") << "/runtime/entry_nodes/0/region" << "\"hk\"" << "edge node 包含未知字段 region";
    QTest::newRow("node name blank") << "/runtime/entry_nodes/1/name" << "\"\"" << "edge node.name 不能为空";
    // 100 emoji are 100 code points but 200 UTF-16 units, and they pass, so name length is counted
    // in code points. 101 plain characters fail.
    QTest::newRow("node name of 100 code points")
        << "/runtime/entry_nodes/1/name" << quoted(QStringLiteral("😀").repeated(100))
        << "";
    QTest::newRow("node name of 101") << "/runtime/entry_nodes/1/name" << quoted(QString(101, 'n')) << "edge node.name 过长";
    // The RTT must lie in 1..60000 ms inclusive.
    QTest::newRow("rtt 0") << "/runtime/entry_nodes/0/tcp_rtt_ms" << "0" << "edge node.tcp_rtt_ms 超出允许范围";
    QTest::newRow("rtt 60000") << "/runtime/entry_nodes/0/tcp_rtt_ms" << "60000" << "";
    QTest::newRow("rtt 60001") << "/runtime/entry_nodes/0/tcp_rtt_ms" << "60001" << "edge node.tcp_rtt_ms 超出允许范围";
    // tcp_rtt_tested may be omitted, as edge-b does, but an explicit null is refused.
    QTest::newRow("rtt tested null") << "/runtime/entry_nodes/0/tcp_rtt_tested" << "null" << "edge node.tcp_rtt_tested 必须是布尔值";

    QTest::newRow("host not an object") << "/runtime/hosts/0" << "[]" << "runtime configuration.hosts[0] 必须是对象";
    QTest::newRow("host missing online") << "/runtime/hosts/1/online" << "<remove>" << "host 缺少 online";
    QTest::newRow("host online null") << "/runtime/hosts/1/online" << "null" << "host.online 必须是布尔值";
    QTest::newRow("host name of 101") << "/runtime/hosts/0/name" << quoted(QString(101, 'h')) << "host.name 过长";
    QTest::newRow("host slug blank") << "/runtime/hosts/0/slug" << "\"  \"" << "host.slug 不能为空";
    // Slugs must be lower-case, and "access" is refused as a slug even though it is lower-case.
    QTest::newRow("host slug upper case") << "/runtime/hosts/0/slug" << "\"HK-01\"" << "host.slug 无效";
    QTest::newRow("host slug access") << "/runtime/hosts/0/slug" << "\"access\"" << "host.slug 无效";
    QTest::newRow("two hosts with one slug") << "/runtime/hosts/1/slug" << "\"hk-01\""
                                             << "runtime configuration.hosts 包含重复宿主机 slug";
    // Load may be a whole or fractional number within 0..100 inclusive. Text is refused even when
    // it holds a number.
    QTest::newRow("load 100") << "/runtime/hosts/0/load_percent" << "100" << "";
    QTest::newRow("load 0.0") << "/runtime/hosts/0/load_percent" << "0.0" << "";
    QTest::newRow("load 100.5") << "/runtime/hosts/0/load_percent" << "100.5" << "host.load_percent 超出允许范围";
    QTest::newRow("load -0.1") << "/runtime/hosts/0/load_percent" << "-0.1" << "host.load_percent 超出允许范围";
    QTest::newRow("load as text") << "/runtime/hosts/0/load_percent" << "\"50\"" << "host.load_percent 必须是数字";

    QTest::newRow("tier missing") << "/runtime/traffic/tier" << "<remove>" << "traffic 缺少 tier";
    QTest::newRow("tier with stranger") << "/runtime/traffic/tier/burst" << "1" << "traffic.tier 包含未知字段 burst";
    QTest::newRow("tier not an object") << "/runtime/traffic/tier" << "5" << "traffic.tier 必须是对象";
    // Byte counts must be non-negative integers, and speed_bps must also be above zero.
    QTest::newRow("threshold negative") << "/runtime/traffic/tier/threshold_bytes" << "-1"
                                        << "traffic.tier.threshold_bytes 超出允许范围";
    QTest::newRow("uplink with fraction") << "/runtime/traffic/uplink_bytes" << "1.5" << "traffic.uplink_bytes 必须是整数";
    QTest::newRow("downlink negative") << "/runtime/traffic/downlink_bytes" << "-5" << "traffic.downlink_bytes 超出允许范围";
    QTest::newRow("speed 0") << "/runtime/traffic/tier/speed_bps" << "0" << "traffic.tier.speed_bps 超出允许范围";
    // An empty reset time is reported as blank before any parsing as a time.
    QTest::newRow("reset time blank") << "/runtime/traffic/resets_at" << "\"\"" << "traffic.resets_at 不能为空";
    QTest::newRow("reset time not a date") << "/runtime/traffic/resets_at" << "\"next month\""
                                           << "traffic.resets_at 必须是有效时间";
}

void RuntimeConfigurationSchemaTest::defects() {
    QFETCH(QString, pointer);
    QFETCH(QString, replacement);
    QFETCH(QString, message);
    const Json bootstrap = patched(validBootstrap(), pointer, replacement);
    QCOMPARE(schemaMessage([&] { parseRuntimeConfiguration(bootstrap); }), message);
}

void RuntimeConfigurationSchemaTest::resetTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc"); // ISO text with milliseconds, or "" when refused

    // Each accepted text is normalised to UTC with milliseconds, so the rows compare the instant
    // it denotes, not how it was written.
    QTest::newRow("date only") << "2025-07-01" << "2025-07-01T00:00:00.000Z";
    QTest::newRow("basic date") << "20250701" << "2025-07-01T00:00:00.000Z";
    QTest::newRow("no offset reads as UTC") << "2025-07-01T08:30" << "2025-07-01T08:30:00.000Z";
    QTest::newRow("space separator") << "2025-07-01 08:30:15" << "2025-07-01T08:30:15.000Z";
    QTest::newRow("fraction") << "2025-07-01T08:30:15.1234567Z" << "2025-07-01T08:30:15.123Z";
    // Offsets are subtracted to reach UTC: 08:00 at +08:00 is 00:00Z, and 19:00 on June 30 at
    // -0500 is 00:00Z on July 1.
    QTest::newRow("positive offset") << "2025-07-01T08:00:00+08:00" << "2025-07-01T00:00:00.000Z";
    QTest::newRow("negative offset, basic") << "2025-06-30T19:00:00-0500" << "2025-07-01T00:00:00.000Z";
    QTest::newRow("offset hours only") << "2025-07-01T01:00+01" << "2025-07-01T00:00:00.000Z";
    QTest::newRow("lower-case z") << "2025-07-01t00:00:00z" << "2025-07-01T00:00:00.000Z";
    // Refused texts include impossible calendar values, an offset with no time, a two-digit year
    // and trailing text.
    QTest::newRow("no such day") << "2025-02-30" << "";
    QTest::newRow("month 13") << "2025-13-01" << "";
    QTest::newRow("hour 24") << "2025-07-01T24:00:00Z" << "";
    QTest::newRow("offset without time") << "2025-07-01Z" << "";
    QTest::newRow("two-digit year") << "25-07-01" << "";
    QTest::newRow("trailing text") << "2025-07-01T00:00:00Z later" << "";
}

void RuntimeConfigurationSchemaTest::resetTimes() {
    QFETCH(QString, text);
    QFETCH(QString, utc);
    const std::optional<QDateTime> instant = parseIsoInstant(text);
    QCOMPARE(instant ? instant->toUTC().toString(Qt::ISODateWithMs) : QString(), utc);
}

// rttTestsPending reads raw JSON without validating it. It is true only when some object in an
// entry_nodes array lacks tcp_rtt_tested equal to boolean true. Non-object elements and wrong
// shapes count as nothing pending.
void RuntimeConfigurationSchemaTest::rttPending_data() {
    QTest::addColumn<QString>("bootstrap");
    QTest::addColumn<bool>("pending");
    QTest::newRow("one node untested")
        << R"({"runtime": {"entry_nodes": [{"tcp_rtt_tested": true}, {"name": "b"}]}})" << true;
    QTest::newRow("tested false") << R"({"runtime": {"entry_nodes": [{"tcp_rtt_tested": false}]}})" << true;
    // The string "true" is not the boolean true, so this node still counts as untested.
    QTest::newRow("tested as text is not true") << R"({"runtime": {"entry_nodes": [{"tcp_rtt_tested": "true"}]}})" << true;
    QTest::newRow("all tested") << R"({"runtime": {"entry_nodes": [{"tcp_rtt_tested": true}]}})" << false;
    QTest::newRow("no nodes") << R"({"runtime": {"entry_nodes": []}})" << false;
    QTest::newRow("elements not objects") << R"({"runtime": {"entry_nodes": [1, "a"]}})" << false;
    QTest::newRow("entry nodes not an array") << R"({"runtime": {"entry_nodes": {}}})" << false;
    QTest::newRow("runtime null") << R"({"runtime": null})" << false;
    QTest::newRow("no runtime") << R"({})" << false;
}

void RuntimeConfigurationSchemaTest::rttPending() {
    QFETCH(QString, bootstrap);
    QFETCH(bool, pending);
    QCOMPARE(rttTestsPending(json(bootstrap)), pending);
}

QTEST_GUILESS_MAIN(RuntimeConfigurationSchemaTest)
#include "tst_runtime_configuration_schema.moc"
