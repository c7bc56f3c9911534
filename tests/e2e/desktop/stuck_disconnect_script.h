/*
 * Holds the fake runtime's script for a runtime whose tunnel is already up and whose disconnect
 * stalls. The script is one JSON document: a log path under the @HOME@ placeholder, and a list of
 * rules, each matched by the request's method name and answered with a fixed result.
 */
#pragma once
// The fake runtime's script for a quit that cannot finish: a runtime whose tunnel is up and
// whose disconnect never gets past "stopping".

#include <QByteArray>

namespace brimlo::testing {

// Returns a fresh copy of the script on each call, so a caller can change its bytes without
// touching later calls.
inline QByteArray stuckDisconnectScript() {
    // initialize and sync report the connection as "running", with a ready bootstrap and saved
    // preferences, so the client starts out connected. disconnect answers only "stopping", and
    // connectionStatus keeps reporting "running", so no later poll ever sees the tunnel stopped.
    // setCaptureMode answers system_proxy, matching the capture mode the client asks for.
    return QByteArrayLiteral(R"json({"log": "@HOME@/fake.log",
 "rules": [
  {"method": "setCaptureMode", "result": {"capture_mode": "system_proxy"}},
  {"method": "initialize", "result": {"connection": {"state":"running","sampled_at":1797371670068,"last_error":"","active_connections":0,"memory_used_bytes":13209600,"uptime_seconds":60,"uplink_bytes":0,"downlink_bytes":0,"upload_speed_bytes_per_second":0,"download_speed_bytes_per_second":0}, "bootstrap": {"schema_version":2,"release":{"platform":"linux","latest_version":"1.4.0","minimum_version":"1.4.0","download_url":"https://brimlo.app/download/linux","release_notes":"当前最新版本。"},"access":{"state":"ready"},"runtime":{"entry_nodes":[{"name":"上海 电信 A","tcp_rtt_ms":5,"tcp_rtt_tested":true}],"active_entry_node":"上海 电信 A","hosts":[{"name":"香港 01","slug":"hk-01","online":true,"load_percent":37.5}],"traffic":{"uplink_bytes":0,"downlink_bytes":0,"tier":{"threshold_bytes":214748364800,"speed_bps":10000000},"resets_at":"2030-01-01T00:00:00+00:00"}}}, "preferences": {"entry_node":"上海 电信 A","host_slug":"hk-01","routing_mode":"smart","lan_sharing_enabled":false,"android_per_app_mode":"global","android_allowed_packages":[],"android_disallowed_packages":[]}}},
  {"method": "disconnect", "result": {"connection": {"state":"stopping","sampled_at":1797371670068,"last_error":"","active_connections":0,"memory_used_bytes":13209600,"uptime_seconds":60,"uplink_bytes":0,"downlink_bytes":0,"upload_speed_bytes_per_second":0,"download_speed_bytes_per_second":0}}},
  {"method": "connectionStatus", "result": {"connection": {"state":"running","sampled_at":1797371670068,"last_error":"","active_connections":0,"memory_used_bytes":13209600,"uptime_seconds":60,"uplink_bytes":0,"downlink_bytes":0,"upload_speed_bytes_per_second":0,"download_speed_bytes_per_second":0}}},
  {"method": "sync", "result": {"connection": {"state":"running","sampled_at":1797371670068,"last_error":"","active_connections":0,"memory_used_bytes":13209600,"uptime_seconds":60,"uplink_bytes":0,"downlink_bytes":0,"upload_speed_bytes_per_second":0,"download_speed_bytes_per_second":0}, "bootstrap": {"schema_version":2,"release":{"platform":"linux","latest_version":"1.4.0","minimum_version":"1.4.0","download_url":"https://brimlo.app/download/linux","release_notes":"当前最新版本。"},"access":{"state":"ready"},"runtime":{"entry_nodes":[{"name":"上海 电信 A","tcp_rtt_ms":5,"tcp_rtt_tested":true}],"active_entry_node":"上海 电信 A","hosts":[{"name":"香港 01","slug":"hk-01","online":true,"load_percent":37.5}],"traffic":{"uplink_bytes":0,"downlink_bytes":0,"tier":{"threshold_bytes":214748364800,"speed_bps":10000000},"resets_at":"2030-01-01T00:00:00+00:00"}}}}}
 ]})json");
}


} // namespace brimlo::testing
