/*
 * Builds the ECHConfigList this runtime publishes, and filters the configurations the client
 * returns, turning a format violation into no configuration.
 */
#include "service/ech_config.h"

#include "protocol/format_violation.h"
#include "protocol/json_text.h"

namespace brimlo::runtime_service {

namespace {
// Big-endian: 0x0020 becomes the bytes 0x00, 0x20.
void putU16(QByteArray &out, int value) {
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}
} // namespace

std::optional<EchConfig> acceptEchConfig(const Json &value, std::int64_t nowMs) {
    try {
        return readEchConfig(value, nowMs);
    } catch (const FormatViolation &) {
        return std::nullopt;
    }
}

QByteArray encodeEchConfigList(quint8 configId, const QByteArray &publicKey) {
    constexpr int kEchVersion = 0xfe0d;
    constexpr int kKemX25519 = 0x0020;
    constexpr int kKdfHkdfSha256 = 0x0001;
    constexpr int kAeadAes128Gcm = 0x0001;
    const QByteArray publicName(echQueryName);

    QByteArray contents;
    contents.append(char(configId));
    putU16(contents, kKemX25519);
    putU16(contents, int(publicKey.size()));
    contents.append(publicKey);
    // The suites are length-prefixed in bytes: one KDF and one AEAD identifier, two bytes each.
    putU16(contents, 4); // one cipher suite
    putU16(contents, kKdfHkdfSha256);
    putU16(contents, kAeadAes128Gcm);
    contents.append(char(0)); // maximum_name_length: let the client pad as it sees fit
    // The public name takes a one-byte length, unlike the two-byte prefixes elsewhere.
    contents.append(char(publicName.size()));
    contents.append(publicName);
    putU16(contents, 0); // no extensions

    QByteArray config;
    putU16(config, kEchVersion);
    putU16(config, int(contents.size()));
    config.append(contents);

    // Each layer is wrapped with its own two-byte length: the contents inside the version and
    // length, and that config inside the list length.
    QByteArray list;
    putU16(list, int(config.size()));
    list.append(config);
    return list;
}

} // namespace brimlo::runtime_service
