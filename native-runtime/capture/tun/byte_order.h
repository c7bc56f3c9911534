#pragma once
// Big-endian (network order) loads and stores on raw packet bytes; callers check bounds first.

#include <cstdint>

namespace brimlo::tun {

inline std::uint16_t load16(const std::uint8_t *bytes) {
    return std::uint16_t((unsigned(bytes[0]) << 8) | bytes[1]);
}

inline std::uint32_t load32(const std::uint8_t *bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           bytes[3];
}

inline void store16(std::uint8_t *bytes, std::uint16_t value) {
    bytes[0] = std::uint8_t(value >> 8);
    bytes[1] = std::uint8_t(value);
}

inline void store32(std::uint8_t *bytes, std::uint32_t value) {
    bytes[0] = std::uint8_t(value >> 24);
    bytes[1] = std::uint8_t(value >> 16);
    bytes[2] = std::uint8_t(value >> 8);
    bytes[3] = std::uint8_t(value);
}

} // namespace brimlo::tun
