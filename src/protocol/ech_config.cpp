/*
 * Validates, reads and writes the ECH configuration object. readEchConfig checks the member set
 * and types, then runs config_list through decodeConfigList to prove it canonical, then applies
 * the expiry window against the caller's clock. isValidEchConfigList runs the same decoding as a
 * yes-or-no test. Errors are FormatViolation exceptions. toBase64Url is the one encoder that both
 * writing and the canonical check rely on.
 */
#include "protocol/ech_config.h"

#include "protocol/format_violation.h"
#include "protocol/json_text.h"

#include <QRegularExpression>

#include <limits>

namespace brimlo {

namespace {

// A cheap length bound checked before decoding; the decoded size is checked separately against
// maxConfigBytes.
constexpr qsizetype maxConfigListCharacters = 21848; // base64url of 16384 bytes
constexpr qsizetype minConfigBytes = 6;
constexpr qsizetype maxConfigBytes = 16384;

[[noreturn]] void fail(const char *message) { throw FormatViolation(QString::fromUtf8(message)); }

bool isEchMemberName(const std::string &key) {
    return key == "query_name" || key == "config_list" || key == "expires_at";
}

// An integer member as int64; unsigned values beyond int64 saturate, which no time check passes.
qint64 integerValue(const Json &value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                           : qint64(number);
    }
    return value.get<qint64>();
}

// The bytes of a config list; the text must be their one canonical encoding.
QByteArray decodeConfigList(const QString &configList) {
    // Empty or overlong text is refused before the alphabet match.
    if (configList.isEmpty() || configList.size() > maxConfigListCharacters)
        fail("ECH 配置类型或边界无效");
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!alphabet.match(configList).hasMatch())
        fail("必须使用无填充 base64url 编码");
    QByteArray padded = configList.toLatin1();
    // Unpadded text is padded to a multiple of four characters before decoding: 7 bytes encode as
    // 10 characters and gain two '='.
    while (padded.size() % 4 != 0)
        padded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("base64url 文本无法解码");
    // Re-encoding must reproduce the input exactly. Text whose unused trailing bits are set, such
    // as "AB" next to "AA" for the same single byte, cannot pass even if it decodes.
    if (toBase64Url(decoded.decoded) != configList)
        fail("base64url 编码不规范");
    if (decoded.decoded.size() < minConfigBytes || decoded.decoded.size() > maxConfigBytes)
        fail("ECH 配置大小无效");
    return decoded.decoded;
}

} // namespace

std::optional<EchConfig> readEchConfig(const Json &value, qint64 nowMs) {
    if (value.is_null())
        return std::nullopt;
    // Size 3, together with the key check below, means exactly the three members and nothing else.
    if (!value.is_object() || value.size() != 3)
        fail("ECH 配置字段无效");
    for (const auto &member : value.items()) {
        if (!isEchMemberName(member.key()))
            fail("ECH 配置字段无效");
    }
    const Json &queryName = value.at("query_name");
    const Json &configList = value.at("config_list");
    const Json &expiresAt = value.at("expires_at");
    if (!queryName.is_string() || queryName.get<std::string>() != echQueryName || !configList.is_string() ||
        !expiresAt.is_number_integer())
        fail("ECH 配置类型或边界无效");
    const QString list = fromUtf8(configList.get<std::string>());
    // Called only for its checks; the stored value stays the text, which has just been shown
    // canonical.
    decodeConfigList(list);

    const qint64 expires = integerValue(expiresAt);
    // Expiry is tested only after the format checks, so a malformed object raises even when it has
    // expired. A well-formed one expiring at or before nowMs just gives none.
    if (expires <= nowMs)
        return std::nullopt;
    // An expiry more than 604800000 ms ahead is refused: with nowMs 0, 604800000 passes and
    // 604800001 raises.
    if (expires > nowMs + echMaxLifetimeMs)
        fail("ECH 配置时间无效");
    return EchConfig{list, expires};
}

Json echConfigToJson(const EchConfig &config) {
    Json object = Json::object();
    // query_name is always the fixed provider name, the only one readEchConfig accepts.
    object["query_name"] = echQueryName;
    object["config_list"] = utf8(config.configList);
    object["expires_at"] = config.expiresAt;
    return object;
}

bool isValidEchConfigList(const QString &text) {
    // Turns decodeConfigList's exception into a boolean; only FormatViolation is caught.
    try {
        decodeConfigList(text);
        return true;
    } catch (const FormatViolation &) {
        return false;
    }
}

QString toBase64Url(const QByteArray &bytes) {
    // Uses the URL alphabet without '=' padding, the form that decodeConfigList compares against.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace brimlo
