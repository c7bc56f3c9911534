#pragma once
// Test side of brimlo-runtime: starts the real program, exchanges request/reply lines with it
// (over its standard streams or its loopback control connection) and validates every reply
// with the client's own reply parsers.

#include "common/failures.h"
#include "local/ech_config.h"
#include "runtime/schemas/schemas.h"
#include "support/child_process.h"
#include "protocol/json_text.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace brimlo::native_test {

using Json = nlohmann::ordered_json;

// Waits are generous: they bound a hang, they never measure anything.
inline constexpr int kReplyWaitMs = 20000;

// curl with its arguments (silent, at most 20 s): its exit code, -1 when it did not end; the
// body it printed goes to body.
inline int curlExit(const QStringList &arguments, QByteArray *body = nullptr) {
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                      QStringLiteral("20")} + arguments);
    if (!process.waitForFinished(kReplyWaitMs))
        return -1;
    if (body)
        *body = process.readAllStandardOutput();
    return process.exitCode();
}

inline constexpr char kClientVersion[] = "1.4.0";

inline QString runtimeProgram() {
    return qEnvironmentVariable("BRIMLO_BIN_DIR") + QStringLiteral("/brimlo-runtime");
}

inline Json initializeParams(const char *version = kClientVersion) {
    Json params = Json::object();
    params["client_id"] = "6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10";
    params["platform"] = "linux";
    params["app_version"] = version;
    params["device_private_seed"] = "c2VlZC1mb3ItdGVzdHM";
    params["runtime_cache_directory"] = "/tmp/brimlo-native-test-cache";
    params["ech_config"] = nullptr;
    return params;
}

// Request lines out, reply lines in, matched by id.
class LinePeer {
public:
    explicit LinePeer(QIODevice *device) : m_device(device) {}

    qint64 send(const std::string &method, const Json &params = Json::object()) {
        const qint64 id = m_nextId++;
        Json request = Json::object();
        request["id"] = id;
        request["method"] = method;
        request["params"] = params;
        sendRaw(QByteArray::fromStdString(request.dump()));
        return id;
    }

    void sendRaw(const QByteArray &line) {
        m_device->write(line + '\n');
    }

    // The whole reply envelope, or null when none came in time.
    Json reply(qint64 id, int timeoutMs = kReplyWaitMs) {
        (void)QTest::qWaitFor([&] { return drain(), m_replies.count(id) > 0; }, timeoutMs);
        drain();
        const auto it = m_replies.find(id);
        return it == m_replies.end() ? Json() : it->second;
    }

    Json call(const std::string &method, const Json &params = Json::object()) { return reply(send(method, params)); }

    bool hasReply(qint64 id) {
        drain();
        return m_replies.count(id) > 0;
    }
    // Ids in the order their replies arrived.
    const std::vector<qint64> &arrivalOrder() const { return m_order; }
    // Output lines that were not reply envelopes with an id (there should be none).
    const QList<QByteArray> &strayLines() const { return m_stray; }

private:
    void drain() {
        m_buffer += m_device->readAll();
        qsizetype feed;
        while ((feed = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(feed);
            m_buffer.remove(0, feed + 1);
            const Json value = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (value.is_object() && value.contains("id") && value.at("id").is_number_integer()) {
                const auto id = value.at("id").get<qint64>();
                m_order.push_back(id);
                m_replies[id] = value;
            } else {
                m_stray.push_back(line);
            }
        }
    }

    QIODevice *m_device;
    QByteArray m_buffer;
    qint64 m_nextId = 1;
    std::map<qint64, Json> m_replies;
    std::vector<qint64> m_order;
    QList<QByteArray> m_stray;
};

// "brimlo-runtime --runtime", optionally with a service profile.
class RuntimeUnderTest {
public:
    RuntimeUnderTest() : peer(&process) {}
    ~RuntimeUnderTest() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start(const std::optional<Json> &profile = std::nullopt,
               const std::map<QString, QString> &extraEnvironment = {}, const QStringList &wrapper = {}) {
        if (!profile)
            return startWithProfileAt(QString(), extraEnvironment, wrapper);
        return startWithProfileText(QByteArray::fromStdString(profile->dump()), extraEnvironment, wrapper);
    }

    bool startWithProfileText(const QByteArray &text, const std::map<QString, QString> &extraEnvironment = {},
                              const QStringList &wrapper = {}) {
        const QString path = profilePath();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
            return false;
        file.close();
        return startWithProfileAt(path, extraEnvironment, wrapper);
    }

    // Where a test may plant what it wants the runtime to find as its profile.
    QString profilePath() const { return m_dir.filePath(QStringLiteral("profile.json")); }

    // path empty: no profile, the built-in default service. `extraEnvironment` adds to (or
    // replaces in) the test's own environment; `wrapper` runs the runtime through another
    // program (such as "ip netns exec NAME").
    bool startWithProfileAt(const QString &path, const std::map<QString, QString> &extraEnvironment = {},
                            const QStringList &wrapper = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A capturing runtime tells systemd-resolved about its device: never the machine's, only
        // a bus that a test starts for itself.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/brimlo-test-bus"));
        for (const auto &[name, value] : extraEnvironment)
            environment.insert(name, value);
        environment.remove(QStringLiteral("BRIMLO_RUNTIME_PROFILE"));
        if (!path.isEmpty())
            environment.insert(QStringLiteral("BRIMLO_RUNTIME_PROFILE"), path);
        process.setProcessEnvironment(environment);
        if (wrapper.isEmpty()) {
            process.setProgram(runtimeProgram());
            process.setArguments({QStringLiteral("--runtime")});
        } else {
            process.setProgram(wrapper.front());
            process.setArguments(wrapper.mid(1) + QStringList{runtimeProgram(), QStringLiteral("--runtime")});
        }
        // Terminated, not killed: a capturing keeper then puts the network back.
        testing::endWithTest(process, SIGTERM);
        process.start();
        return process.waitForStarted(kReplyWaitMs);
    }

    // The loopback ports of the local proxies, from the line the runtime writes when it opens
    // them (the tests let the system choose the ports); none when no such line came in time.
    std::optional<std::pair<quint16, quint16>> localProxyPorts(int timeoutMs = kReplyWaitMs) {
        static const QRegularExpression line(QStringLiteral("local proxies on socks5 127\\.0\\.0\\.1:(\\d+) http 127\\.0\\.0\\.1:(\\d+)"));
        std::optional<std::pair<quint16, quint16>> ports;
        (void)QTest::qWaitFor([&] {
            m_stderr += process.readAllStandardError();
            QRegularExpressionMatch last;
            for (const auto &match : line.globalMatch(QString::fromUtf8(m_stderr)))
                last = match;
            if (last.hasMatch())
                ports = std::pair(quint16(last.captured(1).toUInt()), quint16(last.captured(2).toUInt()));
            return ports.has_value();
        }, timeoutMs);
        m_stderr.clear();
        return ports;
    }

    QProcess process;
    LinePeer peer;

private:
    QByteArray m_stderr;
    QTemporaryDir m_dir;
};

struct CheckedReply {
    RuntimeResponse response;
    std::optional<UpdateInfo> update;
    std::optional<AccessState> access;
    std::optional<RuntimeConfiguration> configuration;
    std::optional<EchConfig> echConfig;
    bool rttPending = false; // an entry node of the bootstrap is still unmeasured
};

// Validates a command result the way the client does; the failure text names the defect.
inline std::optional<CheckedReply> checkReply(const Json &result, QString *failure = nullptr,
                                              const char *version = kClientVersion) {
    try {
        const InstalledClient client{parseClientVersion(QString::fromLatin1(version)), QStringLiteral("linux")};
        CheckedReply checked{parseRuntimeResponse(result, ConnectionStatus{}, client), {}, {}, {}, {}};
        if (checked.response.bootstrap) {
            checked.update = checked.response.bootstrap->update;
            checked.access = checked.response.bootstrap->access;
            checked.configuration = checked.response.bootstrap->configuration;
            checked.rttPending = rttTestsPending(result.at("bootstrap"));
        }
        if (checked.response.persistent) {
            const Json &persistent = *checked.response.persistent;
            if (persistent.size() != 1 || !persistent.contains("ech_config"))
                throw FormatError(QStringLiteral("persistent must hold exactly ech_config"));
            checked.echConfig = parseEchConfig(persistent.at("ech_config"));
            if (!checked.echConfig)
                throw FormatError(QStringLiteral("persistent.ech_config is null or expired"));
        }
        return checked;
    } catch (const Failure &error) {
        if (failure)
            *failure = error.message();
        return std::nullopt;
    }
}

inline QString errorCode(const Json &envelope) {
    return envelope.contains("error_code") ? QString::fromStdString(envelope.at("error_code").get<std::string>())
                                           : QString();
}

inline QString errorStage(const Json &envelope) {
    return envelope.contains("error_stage") ? QString::fromStdString(envelope.at("error_stage").get<std::string>())
                                            : QString();
}

inline QString errorText(const Json &envelope) {
    return envelope.contains("error") ? QString::fromStdString(envelope.at("error").get<std::string>()) : QString();
}

} // namespace brimlo::native_test

// Fails the test with the parser's message when a result does not validate.
#define BRIMLO_CHECKED_REPLY(name, result)                                                                  \
    QString name##Failure;                                                                                  \
    const auto name##Checked = brimlo::native_test::checkReply((result), &name##Failure);                  \
    QVERIFY2(name##Checked.has_value(), qPrintable(name##Failure));                                        \
    const brimlo::native_test::CheckedReply &name = *name##Checked
