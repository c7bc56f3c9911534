#pragma once
// The contract's names as Qt text, for code that holds them in QStrings.

#include "protocol/runtime_contract.h"

#include <QString>

namespace brimlo::contract {

inline QLatin1String qtName(std::string_view name) { return QLatin1String(name.data(), qsizetype(name.size())); }

} // namespace brimlo::contract
