#pragma once
// The Internet checksum (RFC 1071): the one's complement of the one's complement sum of 16-bit
// big-endian words, and its incremental update (RFC 1624) for a rewritten field.

#include <cstdint>
#include <span>

namespace brimlo::tun {

// Adds bytes as 16-bit words to an unfolded sum; an odd last byte counts as its word's high half.
// Wide enough for any IP packet, so no carry is lost before folding.
std::uint64_t addWords(std::uint64_t sum, std::span<const std::uint8_t> bytes);
// Folds the carries back in: the one's complement sum as a 16-bit value.
std::uint16_t foldSum(std::uint64_t sum);
// The checksum field value for a sum taken with that field zero.
inline std::uint16_t checksumOf(std::uint64_t sum) {
    return std::uint16_t(~foldSum(sum));
}

// Changes to 16-bit-aligned fields under a checksum, applied as HC' = ~(~HC + ~m + m') (RFC 1624
// eqn. 3), which stays right whichever form of zero the old checksum had.
class ChecksumAdjustment {
public:
    // `before` and `after` have the same even size.
    void replace(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after);
    void replace(std::uint16_t before, std::uint16_t after);
    std::uint16_t apply(std::uint16_t checksum) const;

private:
    std::uint64_t sum_ = 0;
};

} // namespace brimlo::tun
