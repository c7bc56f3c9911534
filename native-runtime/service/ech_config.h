#pragma once
// The ECH configuration the runtime reports in `persistent` and receives back in initialize.

#include "control/json_text.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace brimlo::runtime_service {

// The public DNS name whose record carries the ECH configuration list; the client checks it.
inline constexpr char kEchQueryName[] = "cloudflare-ech.com";
inline constexpr std::int64_t kEchMaxLifetimeMs = 604800000;   // 7 days
inline constexpr std::int64_t kEchIssuedLifetimeMs = 86400000; // what a fresh lookup is good for

struct EchConfig {
    QString configList; // unpadded base64url
    std::int64_t expiresAt = 0;
};

// A configuration handed back by the client: kept when valid and not expired at nowMs.
std::optional<EchConfig> acceptEchConfig(const Json &value, std::int64_t nowMs);

// Whether `text` is canonical unpadded base64url of 6..16384 bytes.
bool isValidEchConfigList(const QString &text);

// An ECHConfigList (draft-ietf-tls-esni, version 0xfe0d, X25519 / HKDF-SHA256 / AES-128-GCM)
// for `publicKey` (32 bytes), published under the query name.
QByteArray encodeEchConfigList(quint8 configId, const QByteArray &publicKey);
QString toBase64Url(const QByteArray &bytes);

Json echConfigToJson(const EchConfig &config);

} // namespace brimlo::runtime_service
