#pragma once
// Strict UTF-8 check for incoming lines: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences.

#include <string_view>

namespace brimlo {

bool isValidUtf8(std::string_view bytes);

} // namespace brimlo
