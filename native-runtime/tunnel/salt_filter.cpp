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
    : m_share(std::max<std::size_t>(capacity, 1)), m_bitCount(std::max<std::size_t>(m_share * kBitsPerSalt, 64)) {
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
    return {first, second | 1};
}

// Each position from its own mix of the salt's two hashes. Positions that step by a fixed stride
// (plain double hashing) are too alike between salts in a filter this small: fresh salts were
// taken for replays about ten times as often as the figure above.
std::uint64_t SaltFilter::positionAt(const Positions &positions, int index) const {
    return mix(positions.first + std::uint64_t(index) * positions.step) % m_bitCount;
}

bool SaltFilter::contains(const Bits &bits, const Positions &positions) const {
    for (int index = 0; index < kPositions; ++index) {
        const std::uint64_t position = positionAt(positions, index);
        if ((bits.words[position / 64] & (std::uint64_t{1} << (position % 64))) == 0)
            return false;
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
    for (int index = 0; index < kPositions; ++index) {
        const std::uint64_t position = positionAt(positions, index);
        m_current->words[position / 64] |= std::uint64_t{1} << (position % 64);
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
