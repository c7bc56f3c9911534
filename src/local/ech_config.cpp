#include "local/ech_config.h"

#include "common/failures.h"
#include "runtime/schemas/schema_rules.h"

#include <QRegularExpression>

#include <limits>

namespace brimlo {

namespace {

constexpr qsizetype maxConfigListCharacters = 21848; // base64url of 16384 bytes
constexpr qsizetype minConfigBytes = 6;
constexpr qsizetype maxConfigBytes = 16384;

[[noreturn]] void failFormat(const char *message) { throw FormatError(QString::fromUtf8(message)); }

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

QByteArray decodeCanonical(const QString &configList) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!alphabet.match(configList).hasMatch())
        failFormat("必须使用无填充 base64url 编码");
    QByteArray padded = configList.toLatin1();
    while (padded.size() % 4 != 0)
        padded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        failFormat("base64url 文本无法解码");
    const QByteArray reencoded =
        decoded.decoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (QString::fromLatin1(reencoded) != configList)
        failFormat("base64url 编码不规范");
    return decoded.decoded;
}

} // namespace

std::optional<EchConfig> parseEchConfig(const Json &value, const Clock &clock) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object() || value.size() != 3)
        failFormat("ECH 配置字段无效");
    for (const auto &member : value.items()) {
        if (!isEchMemberName(member.key()))
            failFormat("ECH 配置字段无效");
    }
    const Json &queryName = value.at("query_name");
    const Json &configList = value.at("config_list");
    const Json &expiresAt = value.at("expires_at");
    if (!queryName.is_string() || queryName.get<std::string>() != echQueryName || !configList.is_string()
        || !expiresAt.is_number_integer())
        failFormat("ECH 配置类型或边界无效");
    const QString list = QString::fromStdString(configList.get<std::string>());
    if (list.isEmpty() || list.size() > maxConfigListCharacters)
        failFormat("ECH 配置类型或边界无效");

    const QByteArray bytes = decodeCanonical(list);
    if (bytes.size() < minConfigBytes || bytes.size() > maxConfigBytes)
        failFormat("ECH 配置大小无效");

    const qint64 expires = integerValue(expiresAt);
    const qint64 now = clock.utcNow().toMSecsSinceEpoch();
    if (expires <= now)
        return std::nullopt;
    if (expires > now + echMaxLifetimeMs)
        failFormat("ECH 配置时间无效");
    return EchConfig{list, expires};
}

Json echConfigToJson(const EchConfig &config) {
    Json object = Json::object();
    object["query_name"] = echQueryName;
    object["config_list"] = config.configList.toStdString();
    object["expires_at"] = config.expiresAt;
    return object;
}

std::optional<EchConfig> applyPersistent(const RuntimeResponse &reply, const std::optional<EchConfig> &held,
                                         const Clock &clock) {
    if (!reply.persistent)
        return held;
    try {
        const Json &persistent = *reply.persistent;
        requireFields(persistent, QStringLiteral("snapshot.persistent"), {"ech_config"});
        return parseEchConfig(persistent.at("ech_config"), clock);
    } catch (const FormatError &) {
        if (reply.bootstrap)
            return std::nullopt;
        throw;
    }
}

} // namespace brimlo
