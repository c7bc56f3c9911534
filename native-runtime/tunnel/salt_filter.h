#pragma once
// Remembers the salts a node has seen, so a recorded session or datagram sent again is refused.
//
// Two Bloom filters take turns: salts go into the current one; once it holds its share, the
// older one is cleared and becomes current. So the memory is fixed (about 2 × 29 bits per salt
// of the capacity, allocated on first use, pages touched as bits are set), every salt of the
// last `capacity` is remembered, and a fresh salt is taken for a replay about once in a million.
// The bit positions are keyed by a secret made at start, so nobody can aim salts at one another.
//
// One thread only (the node's executor).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace brimlo::tunnel {

class SaltFilter {
public:
    // `capacity`: salts remembered for certain, at least 1.
    explicit SaltFilter(std::size_t capacity);
    ~SaltFilter();
    SaltFilter(const SaltFilter &) = delete;
    SaltFilter &operator=(const SaltFilter &) = delete;

    bool seen(std::span<const std::uint8_t> salt) const;
    void add(std::span<const std::uint8_t> salt);
    // Adds and tells whether it was there before.
    bool checkAndAdd(std::span<const std::uint8_t> salt);

private:
    struct Bits;
    struct Positions {
        std::uint64_t first; // the salt's two keyed hashes, from which every position is mixed
        std::uint64_t step;
    };

    Positions positionsOf(std::span<const std::uint8_t> salt) const;
    std::uint64_t positionAt(const Positions &positions, int index) const;
    bool contains(const Bits &bits, const Positions &positions) const;

    std::size_t m_share;       // salts per filter before the turn
    std::size_t m_bitCount;    // per filter
    std::uint64_t m_keys[4] = {};
    std::unique_ptr<Bits> m_current;
    std::unique_ptr<Bits> m_previous;
};

} // namespace brimlo::tunnel
