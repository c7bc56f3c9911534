// Replies of connection commands: nested and flat status, metrics group, traffic history and
// the decoded bootstrap, preferences and the retained persistent object.

#include "runtime/schemas/runtime_response_schema.h"
#include "schema_fixtures.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// Tests how parseRuntimeResponse turns a connection command's reply into a RuntimeResponse. The
// reply can be nested, with a connection object and optional traffic_history, bootstrap,
// preferences and persistent members, or flat, where the top level is itself the status. Each test
// builds JSON with the fixture helpers json and patched. It parses the JSON against a previous
// status and, when a bootstrap must be rated, an installed client, then compares the result field
// by field or as a whole. Defects are table driven: each row pairs a reply text with the exact
// schema message it must raise, and an empty message marks a reply that must parse.
class RuntimeResponseSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nestedReplyCarriesEverything();
    void statusWithoutMetricsKeepsPreviousInstant();
    void flatReplyYieldsStatusOnly();
    void movedReplyGivesTheSameResponse();
    void defects_data();
    void defects();
};

namespace {

// Every metric is present, so status parsing takes the full metrics branch. The two history
// samples are in strictly ascending time. The empty bootstrap is a placeholder that fullReplyJson
// overwrites, and persistent holds a null member that must survive parsing.
const char *fullReply = R"({
    "connection": {"state": "running", "sampled_at": 1700000000000, "last_error": "握手失败",
        "active_connections": 3, "memory_used_bytes": 4096, "uptime_seconds": 120, "uplink_bytes": 500,
        "downlink_bytes": 900, "upload_speed_bytes_per_second": 11, "download_speed_bytes_per_second": 22},
    "traffic_history": [
        {"sampled_at": 1699999999000, "upload_speed_bytes_per_second": 1, "download_speed_bytes_per_second": 2},
        {"sampled_at": 1700000000000, "upload_speed_bytes_per_second": 11, "download_speed_bytes_per_second": 22}],
    "bootstrap": {},
    "preferences": {"entry_node": "", "host_slug": "", "routing_mode": "global", "lan_sharing_enabled": true,
        "android_per_app_mode": "global", "android_allowed_packages": [], "android_disallowed_packages": []},
    "persistent": {"ech_config": null}})";

// fullReply with a valid bootstrap, and the client it is rated for.
Json fullReplyJson() {
    // patched takes a JSON pointer and a JSON text, so the fixture bootstrap is serialised with
    // dump before it replaces the placeholder object.
    return patched(json(fullReply), QStringLiteral("/bootstrap"), QString::fromStdString(validBootstrap().dump()));
}
// Judged by the expectations in nestedReplyCarriesEverything, the fixture bootstrap rates this
// client as having an update available and access ready.
InstalledClient installedClient() {
    return InstalledClient{clientVersionFromText(QStringLiteral("1.5.0")), QStringLiteral("windows")};
}

QDateTime utc(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// The values are unlike any in the replies, so a test can see exactly what the parser carries
// over. statusWithoutMetricsKeepsPreviousInstant shows that only sampledAt survives, while
// activeConnections and uploadSpeed fall back to defaults.
ConnectionStatus previousStatus() {
    ConnectionStatus status;
    status.phase = ConnectionPhase::connected;
    status.sampledAt = utc(1600000000000);
    status.activeConnections = 9;
    status.uploadSpeed = 9;
    return status;
}

// Sample i is stamped at 1000 * i ms, except that sample repeatAt reuses the previous instant. For
// example, historyOf(3, 2) gives 0, 1000 and 1000, which breaks strict ordering. The speeds are
// all zero because only the instants matter here.
QString historyOf(int count, int repeatAt = -1) {
    QStringList samples;
    for (int i = 0; i < count; ++i) {
        const int second = i == repeatAt ? i - 1 : i;
        samples << QStringLiteral(R"({"sampled_at": %1, "upload_speed_bytes_per_second": 0,)"
                                  R"( "download_speed_bytes_per_second": 0})")
                       .arg(1000 * second);
    }
    return QLatin1Char('[') + samples.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

// The nested form, with every optional member present, must fill every part of the response.
void RuntimeResponseSchemaTest::nestedReplyCarriesEverything() {
    // "running" must map to ConnectionPhase::connected, and sampled_at in epoch milliseconds
    // becomes a UTC QDateTime.
    const RuntimeResponse response = parseRuntimeResponse(fullReplyJson(), previousStatus(), installedClient());

    ConnectionStatus expected;
    expected.phase = ConnectionPhase::connected;
    expected.sampledAt = utc(1700000000000);
    expected.lastError = QStringLiteral("握手失败");
    expected.activeConnections = 3;
    expected.memoryUsedBytes = 4096;
    expected.uptimeSeconds = 120;
    expected.uplinkBytes = 500;
    expected.downlinkBytes = 900;
    expected.uploadSpeed = 11;
    expected.downloadSpeed = 22;
    // The whole status is compared, so a metric dropped or swapped by the parser fails here.
    QCOMPARE(response.status, expected);

    const QList<TrafficSample> history{{utc(1699999999000), 1, 2}, {utc(1700000000000), 11, 22}};
    // The history keeps reply order and converts each instant the same way as the status instant.
    QCOMPARE(response.trafficHistory, std::optional(history));
    QVERIFY(response.bootstrap);
    // The embedded bootstrap must be rated exactly as a standalone parseBootstrap with the same
    // client would rate it.
    QCOMPARE(*response.bootstrap, parseBootstrap(validBootstrap(), installedClient()));
    QCOMPARE(response.bootstrap->update.level, ClientUpdateLevel::available);
    QCOMPARE(response.bootstrap->access.phase, ClientAccessPhase::ready);
    QCOMPARE(response.bootstrap->configuration.hosts().size(), qsizetype(2));
    QVERIFY(response.preferences);
    QCOMPARE(response.preferences->routingMode, brimlo::RoutingMode::global);
    QCOMPARE(response.preferences->lanSharingEnabled, true);
    QVERIFY(response.persistent);
    // persistent is kept as raw Json, and its null member is retained rather than dropped.
    QVERIFY(*response.persistent == json(R"({"ech_config": null})"));

    // Equal replies give equal responses; a different bootstrap makes them differ.
    QCOMPARE(parseRuntimeResponse(fullReplyJson(), previousStatus(), installedClient()), response);
    // Only the latest version inside the bootstrap changes, so inequality proves that response
    // equality takes the bootstrap into account.
    const Json otherBootstrap =
        patched(fullReplyJson(), QStringLiteral("/bootstrap/release/latest_version"), QStringLiteral("\"2.1.0\""));
    QVERIFY(!(parseRuntimeResponse(otherBootstrap, previousStatus(), installedClient()) == response));

    // A bootstrap can only be rated once initialize named the client.
    try {
        // Without an installed client, a reply that carries a bootstrap raises a StateError rather
        // than a schema error.
        parseRuntimeResponse(fullReplyJson(), previousStatus());
        QFAIL("a bootstrap was rated for no client");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), QStringLiteral("客户端安装包版本尚未初始化"));
    }
}

// When sampled_at and the metrics are absent, the status takes its instant from the previous
// status and resets every metric to its default.
void RuntimeResponseSchemaTest::statusWithoutMetricsKeepsPreviousInstant() {
    const RuntimeResponse response =
        parseRuntimeResponse(json(R"({"connection": {"state": "stopped", "last_error": ""}})"), previousStatus());
    ConnectionStatus expected;
    expected.phase = ConnectionPhase::disconnected;
    expected.sampledAt = previousStatus().sampledAt;
    // The empty last_error compares equal to a default lastError, and activeConnections is 0
    // rather than the previous 9.
    QCOMPARE(response.status, expected);
    QVERIFY(!response.trafficHistory);
    QVERIFY(!response.bootstrap);
    QVERIFY(!response.preferences);
    // Optional members that the reply omits stay unset instead of becoming empty values.
    QVERIFY(!response.persistent);

    // A null last_error is accepted as no error. A default previous status has no instant to
    // inherit, so sampledAt stays empty.
    const RuntimeResponse nullError =
        parseRuntimeResponse(json(R"({"connection": {"state": "stopping", "last_error": null}})"), ConnectionStatus());
    QCOMPARE(nullError.status.phase, ConnectionPhase::disconnecting);
    QCOMPARE(nullError.status.lastError, QString());
    QVERIFY(!nullError.status.sampledAt);
}

// Without a connection member, the top-level object is validated and read as the status itself.
void RuntimeResponseSchemaTest::flatReplyYieldsStatusOnly() {
    const RuntimeResponse response = parseRuntimeResponse(
        json(R"({"state": "starting", "sampled_at": 5, "active_connections": 1, "memory_used_bytes": 2,
                 "uptime_seconds": 3, "uplink_bytes": 4, "downlink_bytes": 5, "upload_speed_bytes_per_second": 6,
                 "download_speed_bytes_per_second": 7})"),
        previousStatus());
    // "starting" maps to ConnectionPhase::connecting.
    QCOMPARE(response.status.phase, ConnectionPhase::connecting);
    QCOMPARE(response.status.sampledAt, std::optional(utc(5)));
    QCOMPARE(response.status.downloadSpeed, qint64(7));
    QVERIFY(!response.bootstrap);

    // A null connection means the reply itself is the status.
    const RuntimeResponse stopped = parseRuntimeResponse(json(R"({"state": "stopped"})"), previousStatus());
    // A flat reply may hold the state alone, because the metrics are all or nothing.
    QCOMPARE(stopped.status.phase, ConnectionPhase::disconnected);
}

// A named Json and a temporary built from the same text must yield equal responses.
void RuntimeResponseSchemaTest::movedReplyGivesTheSameResponse() {
    const Json reply = fullReplyJson();
    const RuntimeResponse copied = parseRuntimeResponse(reply, previousStatus(), installedClient());
    const RuntimeResponse moved = parseRuntimeResponse(fullReplyJson(), previousStatus(), installedClient());
    QCOMPARE(moved, copied);
}

// Each row gives a reply text and the exact first message it must raise, and an empty message
// means the reply parses.
void RuntimeResponseSchemaTest::defects_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("message");

    QTest::newRow("not an object") << "[]" << "runtime response 必须是对象";
    QTest::newRow("connection not an object") << R"({"connection": []})" << "runtime response.connection 必须是对象";
    QTest::newRow("unknown status key")
        << R"({"connection": {"state": "running", "speed": 1}})" << "runtime response.connection 包含未知字段 speed";
    // A flat reply is checked as the connection object, so a top-level member that only a nested
    // reply may carry is reported as an unknown field of runtime response.connection.
    QTest::newRow("flat reply with traffic history")
        << R"({"state": "running", "traffic_history": []})" << "runtime response.connection 包含未知字段 traffic_history";
    // A null connection counts as absent, so the reply is treated as flat and the connection key
    // itself becomes the unknown field.
    QTest::newRow("flat reply with null connection")
        << R"({"connection": null, "state": "stopped"})" << "runtime response.connection 包含未知字段 connection";
    QTest::newRow("flat reply with bootstrap")
        << R"({"state": "stopped", "bootstrap": {}})" << "runtime response.connection 包含未知字段 bootstrap";
    QTest::newRow("state missing") << R"({"connection": {"last_error": ""}})" << "runtime response.connection 缺少 state";
    QTest::newRow("state blank")
        << R"({"connection": {"state": "  "}})" << "runtime response.connection.state 不能为空";
    QTest::newRow("state not text") << R"({"connection": {"state": 1}})" << "runtime response.connection.state 必须是字符串";
    // A well-formed state outside the known set gets its own message, not a schema path.
    QTest::newRow("state unknown") << R"({"connection": {"state": "paused"}})" << "隧道运行时返回了未知连接状态: paused";
    // Once sampled_at appears, every metric is required, and the first missing one is reported in
    // listed order.
    QTest::newRow("metrics incomplete")
        << R"({"connection": {"state": "running", "sampled_at": 1}})" << "runtime response.connection 缺少 active_connections";
    QTest::newRow("last metric missing")
        << R"({"connection": {"state": "running", "sampled_at": 1, "active_connections": 1, "memory_used_bytes": 1,
             "uptime_seconds": 1, "uplink_bytes": 1, "downlink_bytes": 1, "upload_speed_bytes_per_second": 1}})"
        << "runtime response.connection 缺少 download_speed_bytes_per_second";
    QTest::newRow("last error not text")
        << R"({"connection": {"state": "running", "last_error": 5}})" << "runtime response.connection.last_error 必须是字符串";

    // metrics is fullReply's complete connection object, and withMetric changes one member of it
    // to a raw JSON value.
    const Json metrics = json(fullReply)["connection"];
    const auto withMetric = [&metrics](const char *key, const char *value) {
        Json reply = Json::object();
        reply["connection"] = patched(metrics, QStringLiteral("/") + QLatin1String(key), QLatin1String(value));
        return QString::fromStdString(reply.dump());
    };
    // The instant is rejected as out of range, not as a malformed number.
    QTest::newRow("sampled_at beyond the last instant")
        << withMetric("sampled_at", "8640000000000001") << "runtime response.connection.sampled_at 超出允许范围";
    QTest::newRow("sampled_at negative") << withMetric("sampled_at", "-1") << "runtime response.connection.sampled_at 超出允许范围";
    QTest::newRow("memory negative")
        << withMetric("memory_used_bytes", "-1") << "runtime response.connection.memory_used_bytes 超出允许范围";
    QTest::newRow("speed with fraction")
        << withMetric("upload_speed_bytes_per_second", "1.5")
        << "runtime response.connection.upload_speed_bytes_per_second 必须是整数";

    // An explicit null bootstrap is an error, unlike a null connection, which means the reply is
    // flat.
    QTest::newRow("bootstrap null")
        << R"({"connection": {"state": "stopped"}, "bootstrap": null})" << "runtime response.bootstrap 必须是对象";
    QTest::newRow("preferences not an object")
        << R"({"connection": {"state": "stopped"}, "preferences": "smart"})" << "runtime response.preferences 必须是对象";
    // The preferences parser reports its defects under its own path prefix "preferences", not
    // under the runtime response path.
    QTest::newRow("preferences break their rules")
        << R"({"connection": {"state": "stopped"}, "preferences": {}})" << "preferences 缺少 entry_node";
    QTest::newRow("persistent not an object")
        << R"({"connection": {"state": "stopped"}, "persistent": []})" << "runtime response.persistent 必须是对象";
    // Both members are wrong, but the bootstrap error is the one reported, so bootstrap is checked
    // before persistent.
    QTest::newRow("bootstrap reported before persistent")
        << R"({"connection": {"state": "stopped"}, "persistent": [], "bootstrap": 1})" << "runtime response.bootstrap 必须是对象";
    QTest::newRow("unknown member beside connection")
        << R"({"connection": {"state": "stopped"}, "extra": 1})" << "runtime response 包含未知字段 extra";

    // Both members are wrong, and the history error wins even though connection comes first in the
    // text, so traffic_history is validated before connection.
    QTest::newRow("history before connection")
        << R"({"traffic_history": {}, "connection": []})" << "runtime response.traffic_history 必须是数组";
    // Sixty samples is the largest history accepted, and the next row shows that 61 exceed the
    // capacity.
    QTest::newRow("history of 60 passes")
        << QStringLiteral(R"({"connection": {"state": "running"}, "traffic_history": %1})").arg(historyOf(60)) << "";
    QTest::newRow("history of 61")
        << QStringLiteral(R"({"connection": {"state": "running"}, "traffic_history": %1})").arg(historyOf(61))
        << "runtime response.traffic_history 超出容量上限";
    // The samples at 0, 1000 and 1000 ms fail because each instant must be strictly greater than
    // the one before it.
    QTest::newRow("history repeats an instant")
        << QStringLiteral(R"({"connection": {"state": "running"}, "traffic_history": %1})").arg(historyOf(3, 2))
        << "runtime response.traffic_history 必须按时间严格递增";
    QTest::newRow("history element not an object")
        << R"({"connection": {"state": "running"}, "traffic_history": [3]})" << "runtime response.traffic_history[0] 必须是对象";
    // Element errors carry the index of the failing element. Here element 0 is complete and
    // element 1 lacks its last member.
    QTest::newRow("history element incomplete")
        << R"({"connection": {"state": "running"}, "traffic_history": [
               {"sampled_at": 1, "upload_speed_bytes_per_second": 0, "download_speed_bytes_per_second": 0},
               {"sampled_at": 2, "upload_speed_bytes_per_second": 0}]})"
        << "runtime response.traffic_history[1] 缺少 download_speed_bytes_per_second";
    QTest::newRow("history element with stranger")
        << R"({"connection": {"state": "running"}, "traffic_history": [
               {"sampled_at": 1, "upload_speed_bytes_per_second": 0, "download_speed_bytes_per_second": 0, "x": 0}]})"
        << "runtime response.traffic_history[0] 包含未知字段 x";
    QTest::newRow("history instant with fraction")
        << R"({"connection": {"state": "running"}, "traffic_history": [
               {"sampled_at": 1.5, "upload_speed_bytes_per_second": 0, "download_speed_bytes_per_second": 0}]})"
        << "runtime response.traffic_history[0].sampled_at 必须是整数";
    QTest::newRow("history speed negative")
        << R"({"connection": {"state": "running"}, "traffic_history": [
               {"sampled_at": 1, "upload_speed_bytes_per_second": 0, "download_speed_bytes_per_second": -2}]})"
        << "runtime response.traffic_history[0].download_speed_bytes_per_second 超出允许范围";
}

void RuntimeResponseSchemaTest::defects() {
    QFETCH(QString, reply);
    QFETCH(QString, message);
    const Json value = json(reply);
    // Every row parses with a default previous status and no client, so none of these replies may
    // reach bootstrap rating.
    QCOMPARE(schemaMessage([&] { parseRuntimeResponse(value, ConnectionStatus()); }), message);
}

QTEST_GUILESS_MAIN(RuntimeResponseSchemaTest)
#include "tst_runtime_response_schema.moc"
