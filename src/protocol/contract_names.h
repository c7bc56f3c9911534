#pragma once
// The contract's names as Qt text, for code that holds them in QStrings.

#include "protocol/runtime_contract.h"

#include <QByteArray>
#include <QString>

namespace brimlo::contract {

inline QLatin1String qtName(std::string_view name) { return QLatin1String(name.data(), qsizetype(name.size())); }
inline QByteArray qtBytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

} // namespace brimlo::contract
