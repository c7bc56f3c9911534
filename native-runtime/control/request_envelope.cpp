/*
 * Parses one request line into a Request, a RejectedRequest or an UnanswerableLine, and builds the
 * compact JSON reply lines. Checks run from bytes to fields: strict UTF-8, JSON through
 * parseBoundedJson, an object, a valid id, then unknown keys, method and params. A failure before
 * the id is known cannot be answered, so it becomes an UnanswerableLine; every later failure
 * becomes a RejectedRequest carrying that id. Success replies are size-checked and turn into error
 * replies when too long.
 */
#include "control/request_envelope.h"

#include "control/line_splitter.h"
#include "protocol/runtime_error_codes.h"

#include "common/bounded_json.h"

#include <QStringDecoder>

namespace brimlo::runtime_service {

bool isStrictUtf8(QByteArrayView bytes) {
    // Stateless, so this single call judges the whole line; any error recorded while decoding
    // makes it invalid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

ParsedLine parseRequestLine(const QByteArray &line) {
    if (!isStrictUtf8(line))
        return UnanswerableLine{QStringLiteral("request line is not valid UTF-8")};
    Json value = parseBoundedJson(line.constBegin(), line.constEnd());
    if (value.is_discarded())
        return UnanswerableLine{QStringLiteral("request line is not JSON")};
    if (!value.is_object())
        return UnanswerableLine{QStringLiteral("request line is not a JSON object")};
    const auto idIt = value.find("id");
    // Floats such as 1.0, zero, negatives and unsigned values above INT64_MAX all count as
    // missing, so every answerable id is a positive int64.
    if (idIt == value.end() || !idIt->is_number_integer() || idIt->get<std::int64_t>() < 1 ||
        (idIt->is_number_unsigned() && idIt->get<std::uint64_t>() > INT64_MAX))
        return UnanswerableLine{QStringLiteral("request line has no valid id")};
    const auto id = idIt->get<std::int64_t>();
    const auto reject = [id](const QString &message) {
        return RejectedRequest{id, CommandError(message, RuntimeErrorCode::invalidRequest,
                                                RuntimeErrorStage::dispatch)};
    };
    // Any key beyond id, method and params rejects the request, naming that key.
    for (const auto &[key, member] : value.items()) {
        if (key != "id" && key != "method" && key != "params")
            return reject(QStringLiteral("请求包含未知字段: ") + fromUtf8(key));
    }
    const auto methodIt = value.find("method");
    // The method must be a non-empty string; whether it names a known command is left to the
    // dispatcher.
    if (methodIt == value.end() || !methodIt->is_string() || methodIt->get<std::string>().empty())
        return reject(QStringLiteral("请求缺少命令名称"));
    // Without params the request carries an empty object, so commands always receive an object.
    Request request{id, methodIt->get<std::string>(), Json::object()};
    if (const auto paramsIt = value.find("params"); paramsIt != value.end()) {
        if (!paramsIt->is_object())
            return reject(QStringLiteral("请求参数必须是对象"));
        request.params = std::move(*paramsIt);
    }
    return request;
}

QByteArray errorReplyLine(std::int64_t id, const CommandError &error) {
    Json reply = Json::object();
    reply["id"] = id;
    // An empty message is replaced by generic text, and error_stage is written only together with
    // error_code.
    reply["error"] = error.message().isEmpty() ? std::string("命令失败") : utf8(error.message());
    if (!error.code().isEmpty()) {
        reply["error_code"] = utf8(error.code());
        if (!error.stage().isEmpty())
            reply["error_stage"] = utf8(error.stage());
    }
    // dump without indentation escapes control characters, so the reply stays on one line.
    return QByteArray::fromStdString(reply.dump());
}

QByteArray successReplyLine(std::int64_t id, const Json &result) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["result"] = result;
    QByteArray line = QByteArray::fromStdString(reply.dump());
    // The check covers the whole dumped reply, id and envelope included; the error reply keeps the
    // same id.
    if (line.size() > maxWireLineBytes) {
        return errorReplyLine(id, CommandError(QStringLiteral("响应超过 4 MiB 限制"),
                                               RuntimeErrorCode::invalidResponseSize,
                                               RuntimeErrorStage::dispatch));
    }
    return line;
}

} // namespace brimlo::runtime_service
