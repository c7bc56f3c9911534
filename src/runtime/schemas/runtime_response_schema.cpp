/*
 * Validates a runtime reply into a RuntimeResponse. A reply is either flat, with the status
 * members on the top-level object, or nested, with a connection object and optional bootstrap,
 * preferences and persistent members. The metric members of a status come as a complete set or not
 * at all. Without them, the caller's previous sampledAt is carried forward. The raw persistent
 * object is kept unparsed, and it is moved out of an rvalue reply only after every check has
 * passed.
 */
#include "runtime/schemas/runtime_response_schema.h"

#include "runtime/schemas/client_preferences_schema.h"
#include "runtime/schemas/schema_rules.h"
#include "protocol/json_text.h"

#include <array>

namespace brimlo {

namespace {

// Upper bound for the epoch-millisecond fields, used together with a lower bound of 0.
constexpr qint64 maxEpochMs = 8640000000000000;

// Path prefixes for the schema messages; further paths are derived from these by concatenation.
const QString responsePath = QStringLiteral("runtime response");
const QString connectionPath = QStringLiteral("runtime response.connection");
const QString historyPath = QStringLiteral("runtime response.traffic_history");

// The metrics that come all together or not at all, in the order a missing one is reported.
constexpr std::array<std::string_view, 8> metricKeys{
    "sampled_at",   "active_connections", "memory_used_bytes", "uptime_seconds",
    "uplink_bytes", "downlink_bytes",     "upload_speed_bytes_per_second", "download_speed_bytes_per_second",
};

// A status object may hold only state, last_error and the eight metric keys.
bool isStatusKey(std::string_view key) {
    if (key == "state" || key == "last_error")
        return true;
    for (const std::string_view metric : metricKeys) {
        if (metric == key)
            return true;
    }
    return false;
}

// Milliseconds since the Unix epoch, interpreted directly as UTC.
QDateTime instantFromEpochMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

QList<TrafficSample> parseTrafficHistory(const Json &value) {
    requireArray(value, historyPath);
    // The count is checked before any element, so 61 well-formed samples are still refused.
    if (value.size() > static_cast<std::size_t>(TrafficHistory::capacity))
        failSchema(historyPath + QStringLiteral(" 超出容量上限"));
    QList<TrafficSample> samples;
    samples.reserve(static_cast<qsizetype>(value.size()));
    for (qsizetype index = 0; index < static_cast<qsizetype>(value.size()); ++index) {
        const Json &element = requireElementObject(value, index, historyPath);
        const QString path = elementPath(historyPath, index);
        requireFields(element, path,
                      {"sampled_at", "upload_speed_bytes_per_second", "download_speed_bytes_per_second"});
        const qint64 sampledAt =
            requireInt(element["sampled_at"], path + QStringLiteral(".sampled_at"), 0, maxEpochMs);
        // Strictly increasing means equal timestamps fail too. Samples at 1000 and then 1000 are
        // rejected, while 1000 and then 1001 pass.
        if (!samples.isEmpty() && samples.last().sampledAt.toMSecsSinceEpoch() >= sampledAt)
            failSchema(historyPath + QStringLiteral(" 必须按时间严格递增"));
        const qint64 upload = requireInt(element["upload_speed_bytes_per_second"],
                                         path + QStringLiteral(".upload_speed_bytes_per_second"), 0);
        const qint64 download = requireInt(element["download_speed_bytes_per_second"],
                                           path + QStringLiteral(".download_speed_bytes_per_second"), 0);
        samples.append(TrafficSample{instantFromEpochMs(sampledAt), upload, download});
    }
    return samples;
}

ConnectionStatus parseStatus(const Json &status, const ConnectionStatus &previousStatus) {
    // Unknown keys are rejected before anything else, including a missing state.
    for (const auto &member : status.items()) {
        if (!isStatusKey(member.key()))
            failSchema(connectionPath + QStringLiteral(" 包含未知字段 ") + QString::fromStdString(member.key()));
    }
    if (!hasMember(status, "state"))
        failSchema(connectionPath + QStringLiteral(" 缺少 state"));
    const QString state = requireNotBlankString(status["state"], connectionPath + QStringLiteral(".state"));
    // The state must be one of the runtime's tunnel-state strings, not a code name.
    const std::optional<ConnectionPhase> phase = connectionPhaseFromRuntimeState(state);
    if (!phase)
        failSchema(QStringLiteral("隧道运行时返回了未知连接状态: ") + state);

    // If any metric is present, all eight must be. The first missing one, in metricKeys order, is
    // the one reported.
    bool anyMetric = false;
    for (const std::string_view key : metricKeys)
        anyMetric = anyMetric || hasMember(status, key);
    if (anyMetric) {
        for (const std::string_view key : metricKeys) {
            if (!hasMember(status, key))
                failSchema(connectionPath + QStringLiteral(" 缺少 ") + QString::fromUtf8(key.data(), key.size()));
        }
    }

    ConnectionStatus result;
    result.phase = *phase;
    const Json &lastError = memberOrNull(status, "last_error");
    if (!lastError.is_null())
        result.lastError = requireString(lastError, connectionPath + QStringLiteral(".last_error"));

    // A state-only status keeps every counter at 0 but carries over the previous sample time, so a
    // bare state change does not clear when the last sample was taken.
    if (!anyMetric) {
        result.sampledAt = previousStatus.sampledAt;
        return result;
    }
    // Every counter must be an integer of at least 0.
    const auto counter = [&status](std::string_view key) {
        return requireInt(status[key], memberPath(connectionPath, key), 0);
    };
    result.sampledAt = instantFromEpochMs(
        requireInt(status["sampled_at"], connectionPath + QStringLiteral(".sampled_at"), 0, maxEpochMs));
    result.activeConnections = counter("active_connections");
    result.memoryUsedBytes = counter("memory_used_bytes");
    result.uptimeSeconds = counter("uptime_seconds");
    result.uplinkBytes = counter("uplink_bytes");
    result.downlinkBytes = counter("downlink_bytes");
    result.uploadSpeed = counter("upload_speed_bytes_per_second");
    result.downloadSpeed = counter("download_speed_bytes_per_second");
    return result;
}

// Validates `value`; the retained raw objects are moved out of `owned` when the caller gave
// the reply away, copied otherwise.
RuntimeResponse parseResponse(const Json &value, const ConnectionStatus &previousStatus, const InstalledClient &client,
                              Json *owned) {
    requireObject(value, responsePath);
    RuntimeResponse response;
    // Parsed before the shape is known, so it is handled the same way in both shapes.
    if (hasMember(value, "traffic_history"))
        response.trafficHistory = parseTrafficHistory(value["traffic_history"]);

    const Json &connection = memberOrNull(value, "connection");
    // Only a present, non-null connection selects the nested shape. Otherwise the top-level object
    // itself is treated as the status.
    const bool nested = !connection.is_null();
    response.status = parseStatus(nested ? requireObject(connection, connectionPath) : value, previousStatus);
    // A flat reply ends here with no bootstrap, preferences or persistent data.
    if (!nested)
        return response;

    // A nested reply is as closed as every other object the runtime sends.
    requireFields(value, responsePath, {"connection"}, {"traffic_history", "bootstrap", "preferences", "persistent"});
    const QString bootstrapPath = QStringLiteral("runtime response.bootstrap");
    const QString persistentPath = QStringLiteral("runtime response.persistent");
    // The bootstrap is decoded against the installed client passed in by the caller.
    if (hasMember(value, "bootstrap"))
        response.bootstrap = parseBootstrap(requireObject(value["bootstrap"], bootstrapPath), client);
    if (hasMember(value, "preferences"))
        response.preferences = parseClientPreferences(
            requireObject(value["preferences"], QStringLiteral("runtime response.preferences")));
    // Checked only as an object here; its members are not inspected.
    if (hasMember(value, "persistent"))
        requireObject(value["persistent"], persistentPath);

    // Everything is valid: only now take the raw objects over.
    const auto retain = [&value, owned](std::string_view key) -> SharedJson {
        if (!hasMember(value, key))
            return nullptr;
        // In the rvalue overload, owned points at the same Json as value. Moving out of it leaves
        // the caller's member in a moved-from state, which is why retention waits until every
        // check has passed.
        if (owned)
            return std::make_shared<const Json>(std::move((*owned)[key]));
        return std::make_shared<const Json>(value[key]);
    };
    // persistent is the only member kept raw. It stays null when the reply has none.
    response.persistent = retain("persistent");
    return response;
}

} // namespace

RuntimeResponse parseRuntimeResponse(const Json &value, const ConnectionStatus &previousStatus,
                                     const InstalledClient &client) {
    // With no owner given, the retained object is copied and the caller's reply is left as it was.
    return parseResponse(value, previousStatus, client, nullptr);
}

RuntimeResponse parseRuntimeResponse(Json &&value, const ConnectionStatus &previousStatus,
                                     const InstalledClient &client) {
    // The same object is passed as both the view and the owner, so retained members are moved
    // rather than copied.
    return parseResponse(value, previousStatus, client, &value);
}

} // namespace brimlo
