#pragma once
// The `ech_config` object the runtime reports in `persistent` and the client hands back at the
// next initialize: {query_name, config_list, expires_at}.

#include "protocol/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace brimlo {

// The ECH provider's public name that the runtime queries; the only accepted query_name.
inline constexpr char echQueryName[] = "cloudflare-ech.com";
inline constexpr qint64 echMaxLifetimeMs = 604800000; // 7 days

struct EchConfig {
    QString configList; // unpadded base64url of the ECHConfigList
    qint64 expiresAt = 0; // milliseconds since the epoch, UTC

    bool operator==(const EchConfig &) const = default;
};

// Null or a configuration expired at nowMs gives none; anything malformed, or valid for more
// than the maximum lifetime, raises FormatViolation.
std::optional<EchConfig> readEchConfig(const Json &value, qint64 nowMs);

Json echConfigToJson(const EchConfig &config);

// Whether text is canonical unpadded base64url of 6 to 16384 bytes.
bool isValidEchConfigList(const QString &text);

QString toBase64Url(const QByteArray &bytes);

} // namespace brimlo
