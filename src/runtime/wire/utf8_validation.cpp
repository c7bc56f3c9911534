#include "runtime/wire/utf8_validation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace brimlo {
namespace {

// An automaton over the well-formed sequences of Unicode's table 3-7, driven by one table
// load per byte and no data-dependent branches.
enum State : std::uint8_t {
    accept,
    reject,
    needOne,   // one continuation byte 80..BF to go
    needTwo,   // two to go
    needThree, // three to go
    afterE0,   // 3-byte form: A0..BF next (no overlongs)
    afterED,   // 3-byte form: 80..9F next (no surrogates)
    afterF0,   // 4-byte form: 90..BF next (no overlongs)
    afterF4,   // 4-byte form: 80..8F next (nothing above U+10FFFF)
    stateCount
};

// Rows per byte, padded so that the index is byte * 16 + state.
constexpr std::size_t rowWidth = 16;
static_assert(stateCount <= rowWidth);

constexpr State next(State state, unsigned byte) {
    const auto within = [byte](unsigned low, unsigned high) { return byte >= low && byte <= high; };
    switch (state) {
    case accept:
        if (byte <= 0x7F) return accept;
        if (within(0xC2, 0xDF)) return needOne;
        if (byte == 0xE0) return afterE0;
        if (byte == 0xED) return afterED;
        if (within(0xE1, 0xEF)) return needTwo;
        if (byte == 0xF0) return afterF0;
        if (byte == 0xF4) return afterF4;
        if (within(0xF1, 0xF3)) return needThree;
        return reject;
    case needOne: return within(0x80, 0xBF) ? accept : reject;
    case needTwo: return within(0x80, 0xBF) ? needOne : reject;
    case needThree: return within(0x80, 0xBF) ? needTwo : reject;
    case afterE0: return within(0xA0, 0xBF) ? needOne : reject;
    case afterED: return within(0x80, 0x9F) ? needOne : reject;
    case afterF0: return within(0x90, 0xBF) ? needTwo : reject;
    case afterF4: return within(0x80, 0x8F) ? needTwo : reject;
    default: return reject;
    }
}

constexpr std::array<std::uint8_t, 256 * rowWidth> makeTable() {
    std::array<std::uint8_t, 256 * rowWidth> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (unsigned state = 0; state < rowWidth; ++state)
            table[byte * rowWidth + state] = next(state < stateCount ? State(state) : reject, byte);
    }
    return table;
}

alignas(64) constexpr std::array<std::uint8_t, 256 * rowWidth> table = makeTable();

inline unsigned step(unsigned state, unsigned char byte) { return table[byte * rowWidth + state]; }

constexpr std::size_t blockBytes = 16;

inline bool isAsciiBlock(const unsigned char *data) {
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, data, 8);
    std::memcpy(&second, data + 8, 8);
    return ((first | second) & 0x8080808080808080ULL) == 0;
}

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isValidSequential(const unsigned char *data, std::size_t size) {
    unsigned state = accept;
    std::size_t i = 0;
    for (; i + blockBytes <= size; i += blockBytes) {
        // Between characters, a block of ASCII changes nothing.
        if (state == accept && isAsciiBlock(data + i))
            continue;
        for (std::size_t k = 0; k < blockBytes; ++k)
            state = step(state, data[i + k]);
        if (state == reject)
            return false;
    }
    for (; i < size; ++i)
        state = step(state, data[i]);
    return state == accept;
}

constexpr std::size_t lanes = 4;
// Below this, cutting the input into lanes costs more than it saves.
constexpr std::size_t minLaneBytes = 256;

} // namespace

// Each table load waits for the previous one, so long input is cut into lanes at character
// starts and the lanes run side by side. The whole is valid exactly when every lane is,
// because every cut lies just before a lead byte.
bool isValidUtf8(std::string_view bytes) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < lanes * minLaneBytes)
        return isValidSequential(data, size);

    std::array<const unsigned char *, lanes + 1> cut{};
    cut[0] = data;
    cut[lanes] = data + size;
    for (std::size_t lane = 1; lane < lanes; ++lane) {
        const unsigned char *at = data + size / lanes * lane;
        // A character is at most four bytes, so a lead byte comes within three steps.
        for (int skipped = 0; isContinuation(*at); ++skipped, ++at) {
            if (skipped == 3)
                return false;
        }
        cut[lane] = at;
    }

    std::size_t common = size;
    for (std::size_t lane = 0; lane < lanes; ++lane)
        common = std::min(common, std::size_t(cut[lane + 1] - cut[lane]));
    common -= common % blockBytes;

    unsigned s0 = accept, s1 = accept, s2 = accept, s3 = accept;
    const unsigned char *p0 = cut[0], *p1 = cut[1], *p2 = cut[2], *p3 = cut[3];
    for (std::size_t i = 0; i < common; i += blockBytes) {
        if ((s0 | s1 | s2 | s3) == accept && isAsciiBlock(p0 + i) && isAsciiBlock(p1 + i) && isAsciiBlock(p2 + i) &&
            isAsciiBlock(p3 + i))
            continue;
        for (std::size_t k = i; k < i + blockBytes; ++k) {
            s0 = step(s0, p0[k]);
            s1 = step(s1, p1[k]);
            s2 = step(s2, p2[k]);
            s3 = step(s3, p3[k]);
        }
        if (s0 == reject || s1 == reject || s2 == reject || s3 == reject)
            return false;
    }

    const std::array<unsigned, lanes> states{s0, s1, s2, s3};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        unsigned state = states[lane];
        for (const unsigned char *p = cut[lane] + common; p < cut[lane + 1]; ++p)
            state = step(state, *p);
        if (state != accept)
            return false;
    }
    return true;
}

} // namespace brimlo
