/*
 * Builds the JSON a runtime needs to tunnel through the capture network's shadowsocks node:
 * nodeProfile describes one host with that node's address, method and key and no entry nodes, and
 * preferences picks that host by its slug, taking the routing mode from the caller.
 */
#pragma once
// The service profile and preferences that point the runtime at the capture network's node.

#include "capture_network.h"

#include <nlohmann/json.hpp>

namespace brimlo::testing::capture {

inline nlohmann::ordered_json nodeProfile() {
    nlohmann::ordered_json host = nlohmann::ordered_json::object();
    host["name"] = "测试节点";
    host["slug"] = "test-node";
    host["online"] = true;
    host["load_percent"] = 10;
    host["address"] = std::string(kNode) + ":" + std::to_string(kNodePort);
    host["method"] = kMethod;
    host["key"] = kPassword;
    nlohmann::ordered_json profile = nlohmann::ordered_json::object();
    profile["entry_nodes"] = nlohmann::ordered_json::array();
    profile["hosts"] = nlohmann::ordered_json::array({host});
    profile["tunnel"] = {{"start_ms", 0}, {"stop_ms", 0}};
    return profile;
}

inline nlohmann::ordered_json preferences(const char *routingMode) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["entry_node"] = "";
    // Must equal the slug set in nodeProfile; otherwise these preferences name no host in the
    // profile.
    value["host_slug"] = "test-node";
    value["routing_mode"] = routingMode;
    value["lan_sharing_enabled"] = false;
    value["android_per_app_mode"] = "global";
    value["android_allowed_packages"] = nlohmann::ordered_json::array();
    value["android_disallowed_packages"] = nlohmann::ordered_json::array();
    return value;
}

} // namespace brimlo::testing::capture
