#include "tunnel/salt_filter.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace brimlo::tunnel {

namespace {
// For one chance in a million of a false "seen" per filter: 29 bits and 20 positions per salt.
constexpr std::size_t kBitsPerSalt = 29;
constexpr int kPositions = 20;

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// A prime number of bits makes every step coprime with it, so a salt's positions are all
// different; with a count that shares factors with the step they can repeat after a few, and a
// fresh salt would then be taken for a replay far more often than the figure above.
std::size_t primeAtLeast(std::size_t value) {
    const auto isPrime = [](std::size_t candidate) {
        for (std::size_t divisor = 3; divisor * divisor <= candidate; divisor += 2)
            if (candidate % divisor == 0)
                return false;
        return true;
    };
    value |= 1;
    while (!isPrime(value))
        value += 2;
    return value;
}
} // namespace

// Zeroed pages from calloc: a large filter costs memory only where bits are set.
struct SaltFilter::Bits {
    explicit Bits(std::size_t bitCount) : words(static_cast<std::uint64_t *>(std::calloc((bitCount + 63) / 64, 8))) {
        if (!words)
            throw std::bad_alloc();
    }
    ~Bits() { std::free(words); }
    Bits(const Bits &) = delete;
    Bits &operator=(const Bits &) = delete;

    std::uint64_t *words;
    std::size_t count = 0;
};

SaltFilter::SaltFilter(std::size_t capacity)
    : m_share(std::max<std::size_t>(capacity, 1)), m_bitCount(primeAtLeast(std::max<std::size_t>(m_share * kBitsPerSalt, 64))) {
    if (RAND_bytes(reinterpret_cast<unsigned char *>(m_keys), sizeof(m_keys)) != 1)
        throw std::bad_alloc(); // no secure randomness: refuse to run rather than use a known key
}

SaltFilter::~SaltFilter() = default;

SaltFilter::Positions SaltFilter::positionsOf(std::span<const std::uint8_t> salt) const {
    std::uint64_t first = m_keys[0];
    std::uint64_t second = m_keys[1];
    for (std::size_t offset = 0; offset < salt.size(); offset += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, salt.data() + offset, std::min<std::size_t>(8, salt.size() - offset));
        first = mix(first ^ word ^ m_keys[2]) + offset;
        second = mix(second ^ word ^ m_keys[3]) + offset;
    }
    first = mix(first ^ salt.size());
    second = mix(second ^ salt.size());
    return {first % m_bitCount, second % (m_bitCount - 1) + 1};
}

bool SaltFilter::contains(const Bits &bits, const Positions &positions) const {
    std::uint64_t position = positions.first;
    for (int index = 0; index < kPositions; ++index) {
        if ((bits.words[position / 64] & (std::uint64_t{1} << (position % 64))) == 0)
            return false;
        position = (position + positions.step) % m_bitCount;
    }
    return true;
}

bool SaltFilter::seen(std::span<const std::uint8_t> salt) const {
    const Positions positions = positionsOf(salt);
    return (m_current && contains(*m_current, positions)) || (m_previous && contains(*m_previous, positions));
}

void SaltFilter::add(std::span<const std::uint8_t> salt) {
    if (!m_current)
        m_current = std::make_unique<Bits>(m_bitCount);
    if (m_current->count >= m_share) {
        // The older filter goes; the full one still answers for the salts it holds.
        m_previous = std::move(m_current);
        m_current = std::make_unique<Bits>(m_bitCount);
    }
    const Positions positions = positionsOf(salt);
    std::uint64_t position = positions.first;
    for (int index = 0; index < kPositions; ++index) {
        m_current->words[position / 64] |= std::uint64_t{1} << (position % 64);
        position = (position + positions.step) % m_bitCount;
    }
    ++m_current->count;
}

bool SaltFilter::checkAndAdd(std::span<const std::uint8_t> salt) {
    const bool before = seen(salt);
    if (!before)
        add(salt);
    return before;
}

} // namespace brimlo::tunnel
