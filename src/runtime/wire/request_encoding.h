#pragma once
// The request envelope as it goes on the wire: compact UTF-8 JSON with the members id,
// method and params in that order, no line feed.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace brimlo {

// Throws InvalidArgumentError when params is not a JSON object, and the encoder's error when
// a text in params is not valid UTF-8.
std::string encodeRequest(qint64 id, const QString &method, std::optional<nlohmann::ordered_json> params);

} // namespace brimlo
