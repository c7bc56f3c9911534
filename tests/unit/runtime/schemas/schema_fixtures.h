#pragma once
// Valid runtime replies to start from, and a way to break one member at a time.

#include "common/failures.h"
#include "runtime/schemas/schema_rules.h"
#include "support/json_patch.h"

#include <QString>

namespace brimlo::testing {

// The message of the SchemaError that action raised, or "" when it passed. Any other
// exception escapes and fails the test.
template <typename Action>
QString schemaMessage(Action &&action) {
    try {
        action();
    } catch (const SchemaError &error) {
        return error.message();
    }
    return QString();
}

inline Json validRelease() {
    return json(R"({"platform": "windows", "latest_version": "2.0.0", "minimum_version": "1.5.0",
        "download_url": "https://brimlo.example/download", "release_notes": "修复若干问题"})");
}

inline Json validRuntime() {
    return json(R"({
        "traffic": {"uplink_bytes": 10, "downlink_bytes": 20, "tier": {"threshold_bytes": 100, "speed_bps": 1000000},
                    "resets_at": "2025-07-01T00:00:00Z"},
        "hosts": [{"name": "香港 01", "slug": "hk-01", "online": true, "load_percent": 42.5},
                  {"name": "东京", "slug": "tokyo", "online": false, "load_percent": 0}],
        "active_entry_node": "edge-a",
        "entry_nodes": [{"name": "edge-a", "tcp_rtt_ms": 35, "tcp_rtt_tested": true}, {"name": "edge-b"}]})");
}

inline Json validBootstrap() {
    Json bootstrap = Json::object();
    bootstrap["schema_version"] = 2;
    bootstrap["release"] = validRelease();
    bootstrap["access"] = json(R"({"state": "ready"})");
    bootstrap["runtime"] = validRuntime();
    return bootstrap;
}

// text in double quotes, as a JSON string member's value is written.
inline QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace brimlo::testing
