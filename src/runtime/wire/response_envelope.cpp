#include "runtime/wire/response_envelope.h"

#include "common/bounded_json.h"

namespace brimlo {
namespace {

using Json = nlohmann::ordered_json;

// Returns null for an absent member, so callers can tell absence apart from a JSON null.
const Json *member(const Json &object, const char *name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

bool isNullOrAbsent(const Json *value) { return !value || value->is_null(); }

bool isNonEmptyText(const Json *value) {
    return value && value->is_string() && !value->get_ref<const std::string &>().empty();
}

std::optional<QString> optionalText(const Json *value) {
    if (isNullOrAbsent(value))
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

[[noreturn]] void malformed(const char *detail) { throw MalformedResponse(QString::fromUtf8(detail)); }

} // namespace

ResponseEnvelope readResponseEnvelope(std::string_view line) {
    std::string reason;
    // A discarded value means the parse failed; reason is then appended to the failure text.
    Json value = parseBoundedJson(line.begin(), line.end(), JsonLimits{}, &reason);
    if (value.is_discarded())
        throw MalformedResponse(QStringLiteral("无法解析隧道运行时响应：") + QString::fromStdString(reason));

    if (!value.is_object())
        malformed("隧道运行时响应不是 JSON 对象");

    // Any member outside the five known names fails, even when its value is null.
    for (const auto &item : value.items()) {
        const std::string &key = item.key();
        if (key != "id" && key != "result" && key != "error" && key != "error_code" && key != "error_stage")
            malformed("隧道运行时响应包含未知字段");
    }

    const Json *result = member(value, "result");
    const Json *error = member(value, "error");
    const Json *code = member(value, "error_code");
    const Json *stage = member(value, "error_stage");
    // Exactly one of result and error must be present; both or neither fail. A result holding null
    // still counts as present.
    if ((result != nullptr) == (error != nullptr))
        malformed("隧道运行时响应结果结构无效");
    if (error) {
        const bool codeValid = isNullOrAbsent(code) || isNonEmptyText(code);
        // A stage needs a code: an error with error_stage but no error_code fails. Code and stage
        // may each be absent, null, or non-empty text.
        const bool stageValid = isNullOrAbsent(stage) || (isNonEmptyText(stage) && !isNullOrAbsent(code));
        if (!isNonEmptyText(error) || !codeValid || !stageValid)
            malformed("隧道运行时响应结果结构无效");
    } else if (!isNullOrAbsent(code) || !isNullOrAbsent(stage)) {
        malformed("隧道运行时响应结果结构无效");
    }

    // Fractions, texts and null are refused; positive integers parse as unsigned.
    const Json *id = member(value, "id");
    // Zero passes is_number_unsigned, so it is refused separately.
    if (!id || !id->is_number_unsigned() || id->get<quint64>() == 0)
        malformed("隧道运行时响应 ID 无效");

    ResponseEnvelope envelope;
    envelope.id = id->get<quint64>();
    if (error) {
        envelope.error = QString::fromStdString(error->get<std::string>());
        envelope.errorCode = optionalText(code);
        envelope.errorStage = optionalText(stage);
    } else {
        // value is not used afterwards, so result is moved out rather than copied.
        envelope.result = std::move(value.at("result"));
    }
    return envelope;
}

} // namespace brimlo
