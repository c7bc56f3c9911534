#pragma once
// QString <-> JSON string conversions (both sides UTF-8).

#include <QString>
#include <nlohmann/json.hpp>

namespace brimlo::runtime_service {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString &text) { return text.toStdString(); }
inline QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

} // namespace brimlo::runtime_service
