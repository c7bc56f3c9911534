#include "service/ech_config.h"

#include <QRegularExpression>

namespace brimlo::runtime_service {

namespace {
constexpr qsizetype kMinConfigBytes = 6;
constexpr qsizetype kMaxConfigBytes = 16384;
constexpr qsizetype kMaxConfigListChars = 21848;

void putU16(QByteArray &out, int value) {
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}
} // namespace

QString toBase64Url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isValidEchConfigList(const QString &text) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (text.isEmpty() || text.size() > kMaxConfigListChars || !alphabet.match(text).hasMatch())
        return false;
    QByteArray padded = text.toLatin1();
    while (padded.size() % 4 != 0)
        padded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    if (toBase64Url(*decoded) != text)
        return false;
    return decoded.decoded.size() >= kMinConfigBytes && decoded.decoded.size() <= kMaxConfigBytes;
}

std::optional<EchConfig> acceptEchConfig(const Json &value, std::int64_t nowMs) {
    if (!value.is_object() || value.size() != 3)
        return std::nullopt;
    const auto name = value.find("query_name");
    const auto list = value.find("config_list");
    const auto expires = value.find("expires_at");
    if (name == value.end() || list == value.end() || expires == value.end())
        return std::nullopt;
    if (!name->is_string() || name->get<std::string>() != kEchQueryName || !list->is_string() ||
        !expires->is_number_integer())
        return std::nullopt;
    const QString configList = fromUtf8(list->get<std::string>());
    if (!isValidEchConfigList(configList))
        return std::nullopt;
    const auto expiresAt = expires->get<std::int64_t>();
    if (expiresAt <= nowMs || expiresAt > nowMs + kEchMaxLifetimeMs)
        return std::nullopt;
    return EchConfig{configList, expiresAt};
}

QByteArray encodeEchConfigList(quint8 configId, const QByteArray &publicKey) {
    constexpr int kEchVersion = 0xfe0d;
    constexpr int kKemX25519 = 0x0020;
    constexpr int kKdfHkdfSha256 = 0x0001;
    constexpr int kAeadAes128Gcm = 0x0001;
    const QByteArray publicName(kEchQueryName);

    QByteArray contents;
    contents.append(char(configId));
    putU16(contents, kKemX25519);
    putU16(contents, int(publicKey.size()));
    contents.append(publicKey);
    putU16(contents, 4); // one cipher suite
    putU16(contents, kKdfHkdfSha256);
    putU16(contents, kAeadAes128Gcm);
    contents.append(char(0)); // maximum_name_length: let the client pad as it sees fit
    contents.append(char(publicName.size()));
    contents.append(publicName);
    putU16(contents, 0); // no extensions

    QByteArray config;
    putU16(config, kEchVersion);
    putU16(config, int(contents.size()));
    config.append(contents);

    QByteArray list;
    putU16(list, int(config.size()));
    list.append(config);
    return list;
}

Json echConfigToJson(const EchConfig &config) {
    Json object = Json::object();
    object["query_name"] = kEchQueryName;
    object["config_list"] = utf8(config.configList);
    object["expires_at"] = config.expiresAt;
    return object;
}

} // namespace brimlo::runtime_service
