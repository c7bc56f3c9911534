/*
 * Sums 16-bit big-endian words into a 64-bit accumulator, folds the carries back into 16 bits, and
 * keeps a running sum of field replacements that apply adds to an existing checksum.
 */
#include "capture/tun/internet_checksum.h"

#include "capture/tun/byte_order.h"

namespace brimlo::tun {

std::uint64_t addWords(std::uint64_t sum, std::span<const std::uint8_t> bytes) {
    std::size_t index = 0;
    for (; index + 1 < bytes.size(); index += 2)
        sum += load16(bytes.data() + index);
    if (index < bytes.size())
        sum += std::uint64_t(bytes[index]) << 8;
    return sum;
}

std::uint16_t foldSum(std::uint64_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(sum);
}

void ChecksumAdjustment::replace(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
    // Only the words that both spans cover are replaced, and an odd trailing byte is ignored.
    for (std::size_t index = 0; index + 1 < before.size() && index + 1 < after.size(); index += 2)
        replace(load16(before.data() + index), load16(after.data() + index));
}

void ChecksumAdjustment::replace(std::uint16_t before, std::uint16_t after) {
    // Adding ~before takes the old word out of the one's complement sum, and adding `after` puts
    // the new one in.
    sum_ += std::uint16_t(~before);
    sum_ += after;
}

std::uint16_t ChecksumAdjustment::apply(std::uint16_t checksum) const {
    return std::uint16_t(~foldSum(std::uint64_t(std::uint16_t(~checksum)) + sum_));
}

} // namespace brimlo::tun
