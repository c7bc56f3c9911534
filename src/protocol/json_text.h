#pragma once
// The JSON type of the protocol (integers kept apart from reals, member order kept) and the
// QString <-> UTF-8 conversions at its edges.

#include "protocol/json_fwd.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <string>

namespace brimlo {

inline std::string utf8(const QString &text) { return text.toStdString(); }
inline QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

} // namespace brimlo
