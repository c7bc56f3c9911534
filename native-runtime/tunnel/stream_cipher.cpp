/*
 * Turns plaintext into the salted chunk stream and back. StreamEncryptor writes its salt ahead of
 * its first output and splits plaintext into chunks, each written as a sealed length unit and then
 * a sealed payload unit. StreamDecryptor runs a three-stage machine (salt, length, payload): it
 * cuts input into units of the size the current stage expects, holds a partial unit across calls,
 * and builds its cipher from the salt once the salt arrives. A decryptor's first failure stays
 * with it for every later call.
 */
#include "tunnel/stream_cipher.h"

#include <algorithm>
#include <cstring>

namespace brimlo::tunnel {

StreamEncryptor::StreamEncryptor(CipherMethod method, const Key &masterKey)
    : StreamEncryptor(method, masterKey, randomSalt()) {}

StreamEncryptor::StreamEncryptor(CipherMethod method, const Key &masterKey, const Salt &salt)
    : m_salt(salt), m_cipher(method, sessionSubkey(masterKey, salt), AeadCipher::Direction::seal) {}

std::size_t StreamEncryptor::sealedSize(std::size_t plaintextSize) const {
    // Ceiling division: 0x3FFF bytes make one chunk, 0x4000 bytes make two, and zero bytes make
    // none, so empty plaintext costs only the salt, and only while it is unsent.
    const std::size_t chunks = (plaintextSize + kMaxChunkPayload - 1) / kMaxChunkPayload;
    return (m_saltSent ? 0 : kSaltSize) + plaintextSize + chunks * kChunkOverhead;
}

void StreamEncryptor::encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t> &out) {
    const std::size_t start = out.size();
    // Sized once up front so the cursor writes below stay inside `out`; sealedSize() has to be
    // read here, before m_saltSent changes.
    out.resize(start + sealedSize(plaintext.size()));
    std::uint8_t *cursor = out.data() + start;
    if (!m_saltSent) {
        std::memcpy(cursor, m_salt.data(), kSaltSize);
        cursor += kSaltSize;
        m_saltSent = true;
    }
    while (!plaintext.empty()) {
        const std::size_t length = std::min(plaintext.size(), kMaxChunkPayload);
        const std::uint8_t lengthBytes[2] = {std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
        // Length and payload go through two separate seal calls, and each call's output takes its
        // bytes plus kTagSize, as the cursor steps show; the decryptor opens the units in the same
        // order.
        m_cipher.seal(lengthBytes, cursor);
        cursor += 2 + kTagSize;
        m_cipher.seal(plaintext.first(length), cursor);
        cursor += length + kTagSize;
        plaintext = plaintext.subspan(length);
    }
}

StreamDecryptor::StreamDecryptor(CipherMethod method, const Key &masterKey)
    : m_method(method), m_masterKey(masterKey) {}

// The byte count of the next unit for the current stage; for example, a 100-byte payload needs 100
// + kTagSize bytes.
std::size_t StreamDecryptor::unitSize() const {
    switch (m_stage) {
    case Stage::salt:
        return kSaltSize;
    case Stage::length:
        return 2 + kTagSize;
    case Stage::payload:
        return m_payloadLength + kTagSize;
    }
    return kSaltSize;
}

std::error_code StreamDecryptor::decrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &out) {
    if (m_failure)
        return m_failure;
    while (!input.empty()) {
        const std::size_t need = unitSize();
        std::span<const std::uint8_t> unit;
        // A held partial unit is topped up first; if the input still falls short, the bytes stay
        // held and the call returns, because all of the input has been taken.
        if (!m_partial.empty()) {
            const std::size_t take = std::min(need - m_partial.size(), input.size());
            m_partial.insert(m_partial.end(), input.begin(), input.begin() + std::ptrdiff_t(take));
            input = input.subspan(take);
            if (m_partial.size() < need)
                return {};
            unit = m_partial;
        } else if (input.size() >= need) {
            unit = input.first(need);
            input = input.subspan(need);
        } else {
            // A tail shorter than a unit is copied to wait for the next call; the input is used up
            // at this point.
            m_partial.assign(input.begin(), input.end());
            return {};
        }
        m_failure = consume(unit, out);
        // Swapping with an empty vector also frees the capacity, which clear() would keep; this
        // has to come after consume(), because `unit` may point into m_partial.
        std::vector<std::uint8_t>().swap(m_partial); // an idle session holds no part of a chunk
        if (m_failure)
            return m_failure;
    }
    return {};
}

std::error_code StreamDecryptor::consume(std::span<const std::uint8_t> unit, std::vector<std::uint8_t> &out) {
    switch (m_stage) {
    case Stage::salt:
        if (m_replays) {
            // A salt that was seen before is refused before any cipher exists; a new salt is only
            // remembered here and is added to the filter once the first length opens.
            if (m_replays->seen(unit))
                return TunnelErrc::replayedSalt;
            m_unrecordedSalt = std::make_unique<Salt>();
            std::copy(unit.begin(), unit.end(), m_unrecordedSalt->begin());
        }
        m_cipher = std::make_unique<AeadCipher>(m_method, sessionSubkey(m_masterKey, unit), AeadCipher::Direction::open);
        m_stage = Stage::length;
        return {};
    case Stage::length: {
        std::uint8_t lengthBytes[2];
        if (!m_cipher->open(unit, lengthBytes))
            return TunnelErrc::authenticationFailed;
        if (m_unrecordedSalt) {
            m_replays->add(*m_unrecordedSalt);
            m_unrecordedSalt.reset();
        }
        // Big-endian, for example bytes 0x01 0x2C give 300.
        m_payloadLength = (std::size_t(lengthBytes[0]) << 8) | lengthBytes[1];
        // Zero is refused as well, which matches an encryptor that never emits an empty chunk.
        if (m_payloadLength == 0 || m_payloadLength > kMaxChunkPayload)
            return TunnelErrc::badChunkLength;
        m_stage = Stage::payload;
        return {};
    }
    case Stage::payload: {
        const std::size_t start = out.size();
        out.resize(start + m_payloadLength);
        // When opening fails, the appended space is trimmed off, so `out` keeps only the plaintext
        // of chunks that verified.
        if (!m_cipher->open(unit, out.data() + start)) {
            out.resize(start);
            return TunnelErrc::authenticationFailed;
        }
        m_stage = Stage::length;
        return {};
    }
    }
    return {};
}

} // namespace brimlo::tunnel
