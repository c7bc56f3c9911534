#pragma once
// The ECH configurations this runtime issues and the ones it takes back from the client; the
// `ech_config` object and its rules are the protocol's.

#include "protocol/ech_config.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace brimlo::runtime_service {

inline constexpr std::int64_t kEchIssuedLifetimeMs = 86400000; // what a fresh lookup is good for

// A configuration handed back by the client: kept when valid and not expired at nowMs.
std::optional<EchConfig> acceptEchConfig(const Json &value, std::int64_t nowMs);

// An ECHConfigList (draft-ietf-tls-esni, version 0xfe0d, X25519 / HKDF-SHA256 / AES-128-GCM)
// for `publicKey` (32 bytes), published under the query name.
QByteArray encodeEchConfigList(quint8 configId, const QByteArray &publicKey);

} // namespace brimlo::runtime_service
