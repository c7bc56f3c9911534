#pragma once
// The protocol's JSON type by name only, for headers that pass it by reference; the full
// library is included where values are built or read (protocol/json_text.h).

#include <nlohmann/json_fwd.hpp>

namespace brimlo {

using Json = nlohmann::ordered_json;

} // namespace brimlo
