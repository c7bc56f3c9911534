#pragma once
// The runtime started in the client namespace, asked to capture and connected through the node.

#include "capture_profile.h"

#include "../runtime_peer.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>

namespace brimlo::testing::capture {

struct CapturingRuntime {
    native_test::RuntimeUnderTest runtime;
    QString problem;
    native_test::Json refusal; // the reply that refused, if one did

    // `outside` runs before the namespace is entered (e.g. a mount namespace of its own).
    CapturingRuntime(const QString &clientNamespace, const char *routingMode,
                     const native_test::Json &profile = nodeProfile(), const QStringList &outside = {}) {
        using native_test::Json;
        if (!runtime.start(profile, {},
                           outside + QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                                                 clientNamespace})) {
            problem = QStringLiteral("the runtime did not start");
            return;
        }
        Json mode = Json::object();
        mode["mode"] = "tun";
        Json params = native_test::initializeParams();
        params["preferences"] = preferences(routingMode);
        for (const auto &[method, arguments] : {std::pair<std::string, Json>{"setCaptureMode", mode},
                                                 {"initialize", params},
                                                 {"connect", Json::object()}}) {
            const Json reply = runtime.peer.call(method, arguments);
            if (!reply.contains("result")) {
                problem = QString::fromStdString(method + ": " + reply.dump());
                refusal = reply;
                return;
            }
        }
    }
    // A runtime still running is stopped the way the client stops it, so the network goes back.
    ~CapturingRuntime() {
        if (problem.isEmpty() && runtime.process.state() == QProcess::Running)
            runtime.peer.call("stop");
    }
    qint64 keeper() const { return runtime.process.processId(); }
};

} // namespace brimlo::testing::capture
