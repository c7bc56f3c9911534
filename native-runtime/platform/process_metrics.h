#pragma once

#include <cstdint>

namespace brimlo::runtime_service {

// This process's resident memory in bytes (0 when the kernel does not tell).
std::int64_t residentMemoryBytes();

} // namespace brimlo::runtime_service
