#pragma once
// The byte-stream form of a session, one class per direction. A stream starts with a random
// salt; then every piece of at most 0x3FFF plaintext bytes travels as one chunk: its length
// (2 bytes, big-endian) sealed with its own tag, then the payload sealed with its own tag.
// Both classes are pure: they turn bytes into bytes and never touch a socket.

#include "tunnel/aead_cipher.h"
#include "tunnel/salt_filter.h"
#include "tunnel/tunnel_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace brimlo::tunnel {

inline constexpr std::size_t kMaxChunkPayload = 0x3FFF;
inline constexpr std::size_t kChunkOverhead = 2 + 2 * kTagSize;

class StreamEncryptor {
public:
    StreamEncryptor(CipherMethod method, const Key &masterKey);
    // With a fixed salt, for tests that need reproducible output.
    StreamEncryptor(CipherMethod method, const Key &masterKey, const Salt &salt);

    // Appends the sealed form of `plaintext` to `out`: the salt before the first bytes ever
    // sealed, then one chunk per 0x3FFF plaintext bytes. Empty plaintext adds only the salt
    // (once), never an empty chunk.
    void encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t> &out);

    // Bytes that encrypt() adds for `plaintextSize` bytes at this point of the stream.
    std::size_t sealedSize(std::size_t plaintextSize) const;
    const Salt &salt() const { return m_salt; }

private:
    Salt m_salt;
    bool m_saltSent = false;
    AeadCipher m_cipher;
};

class StreamDecryptor {
public:
    StreamDecryptor(CipherMethod method, const Key &masterKey);

    // A node's side: a salt in `filter` fails with replayedSalt; a new one is added once the
    // first length verifies, so bytes without the key never fill the filter.
    void guardReplays(std::shared_ptr<SaltFilter> filter) { m_replays = std::move(filter); }

    // Takes all of `input` and appends the plaintext of every chunk it completes to `out`.
    // The bytes of an unfinished salt or chunk are kept (at most one chunk) until the next
    // call. After the first failure every call returns that failure and adds nothing.
    std::error_code decrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &out);

    bool saltReceived() const { return m_cipher != nullptr; }
    // True when no part of a salt or chunk is held back: the peer may end the stream here.
    bool atBoundary() const { return m_partial.empty() && m_stage != Stage::payload; }
    std::size_t bufferedBytes() const { return m_partial.size(); }

private:
    enum class Stage { salt, length, payload };

    std::size_t unitSize() const;
    std::error_code consume(std::span<const std::uint8_t> unit, std::vector<std::uint8_t> &out);

    CipherMethod m_method;
    Key m_masterKey;
    std::unique_ptr<AeadCipher> m_cipher;
    std::shared_ptr<SaltFilter> m_replays;
    std::unique_ptr<Salt> m_unrecordedSalt; // until the first length verifies
    Stage m_stage = Stage::salt;
    std::size_t m_payloadLength = 0;
    std::vector<std::uint8_t> m_partial;
    std::error_code m_failure;
};

} // namespace brimlo::tunnel
