/*
 * Turns newline-delimited JSON requests into replies as the script directs. Bytes pushed by a
 * channel are split into lines, and each line is parsed, counted and matched against the rules,
 * after which act() replies, fails, exits, stays silent, writes raw bytes or holds the reply.
 * State kept across requests: the partial-line buffer, the 1-based request count, whether
 * initialize has been seen, and held replies written right after the next answer.
 */
#include "request_server.h"

#include "event_log.h"

#include <QTimer>

namespace fake {

namespace {

Json stoppedStatus(const char *state = "stopped") {
    Json status = Json::object();
    status["connection"] = Json{{"state", state}, {"last_error", ""}};
    return status;
}

// Just enough for the client's supervisor; the schemas are not its concern.
Json minimalResult(const std::string &method, const Json &params) {
    if (method == "connect")
        return stoppedStatus("connected");
    if (method == "setCaptureMode")
        return Json{{"mode", params.is_object() && params.contains("mode") ? params["mode"] : Json()}};
    if (method == "listInstalledApps")
        return Json::array();
    return stoppedStatus();
}

bool allowedBeforeInitialize(const std::string &method) {
    return method == "initialize" || method == "setCaptureMode";
}

} // namespace

RequestServer::RequestServer(const FakeScript &script, Channel channel)
    : m_script(script), m_channel(std::move(channel)) {}

void RequestServer::pushBytes(const QByteArray &chunk) {
    m_buffer += chunk;
    qsizetype newline;
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        // Bytes after the last newline stay buffered: pushing "a\nb" handles "a" and keeps "b" for
        // the next chunk.
        m_buffer.remove(0, newline + 1);
        handleLine(line);
    }
}

void RequestServer::inputClosed() {
    logEvent(QStringLiteral("input closed"));
    if (!m_script.flag("survive_input_close"))
        m_channel.exit(0);
}

void RequestServer::handleLine(const QByteArray &line) {
    Json request;
    try {
        request = Json::parse(line.constData(), line.constData() + line.size());
    } catch (const std::exception &) {
        logEvent(QStringLiteral("bad request"));
        // An unparsable line is logged but not counted, so it does not shift the request numbers
        // that rules match on.
        return;
    }
    // A missing id becomes 0 and a missing method the empty string.
    const qint64 id = request.value("id", qint64(0));
    const std::string method = request.value("method", std::string());
    ++m_requests;
    logEvent(QStringLiteral("request %1 %2").arg(id).arg(QString::fromStdString(method)));
    act(id, method, request.value("params", Json::object()), m_script.ruleFor(method, m_requests));
}

void RequestServer::act(qint64 id, const std::string &method, const Json &params, const Json &rule) {
    const std::string action = rule.is_object() ? rule.value("do", std::string("reply")) : std::string("reply");
    Json envelope = Json::object();
    envelope["id"] = id;

    // exit, hang, raw and error run before the initialize check, so scripted behaviour applies
    // even before initialize.
    if (action == "exit") {
        m_channel.exit(rule.value("code", 0));
        return;
    }
    if (action == "hang")
        return;
    if (action == "raw") {
        QByteArray unit = rule.contains("base64")
                              ? QByteArray::fromBase64(QByteArray::fromStdString(rule["base64"].get<std::string>()))
                              : QByteArray::fromStdString(rule.value("text", std::string()));
        writeNow(unit.repeated(rule.value("repeat", 1)) + QByteArray::fromStdString(rule.value("suffix", std::string("\n"))));
        return;
    }
    if (action == "error") {
        envelope["error"] = rule.value("error", std::string("failed"));
        if (rule.contains("error_code"))
            envelope["error_code"] = rule["error_code"];
        if (rule.contains("error_stage"))
            envelope["error_stage"] = rule["error_stage"];
        answer(envelope, "\n");
        return;
    }

    // Only requests with no matching rule are refused before initialize; a reply or hold rule
    // bypasses the check, and initialize and setCaptureMode always pass.
    if (!rule.is_object() && !m_initialized && !allowedBeforeInitialize(method) && !m_script.flag("allow_uninitialized")) {
        envelope["error"] = "隧道运行时尚未初始化";
        envelope["error_code"] = "runtime";
        envelope["error_stage"] = "initialize";
        answer(envelope, "\n");
        return;
    }
    // Set whether the result below is scripted or minimal.
    if (method == "initialize")
        m_initialized = true;
    envelope["result"] = rule.is_object() && rule.contains("result") ? rule["result"] : minimalResult(method, params);
    const QByteArray lineEnding =
        QByteArray::fromStdString(rule.is_object() ? rule.value("line_ending", std::string("\n")) : std::string("\n"));

    if (action == "hold") {
        // Stored with its own line ending and not written now; it goes out after the next answer()
        // call, including an error answer.
        m_held.append(QByteArray::fromStdString(envelope.dump()) + lineEnding);
        return;
    }
    const int delayMs = rule.is_object() ? rule.value("delay_ms", 0) : 0;
    if (delayMs > 0) {
        // The envelope and line ending are copied into the timer; any held replies go out when
        // this delayed answer is written.
        QTimer::singleShot(delayMs, [this, envelope, lineEnding] { answer(envelope, lineEnding); });
        return;
    }
    answer(envelope, lineEnding);
}

void RequestServer::answer(const Json &envelope, const QByteArray &lineEnding) {
    writeNow(QByteArray::fromStdString(envelope.dump()) + lineEnding);
    // m_held is swapped out before writing, so only replies held before this answer are flushed,
    // in the order they were held.
    const auto held = std::exchange(m_held, {});
    for (const QByteArray &line : held)
        writeNow(line);
}

void RequestServer::writeNow(const QByteArray &bytes) { m_channel.write(bytes); }

} // namespace fake
