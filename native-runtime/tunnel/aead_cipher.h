#pragma once
// One direction of an AEAD session: a subkey and a 12-byte little-endian nonce that starts at
// zero and goes up by one after every sealed or opened message.

#include "tunnel/cipher_method.h"

#include <cstdint>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace brimlo::tunnel {

class AeadCipher {
public:
    enum class Direction { seal, open };

    AeadCipher(CipherMethod method, const Key &subkey, Direction direction);
    ~AeadCipher();
    AeadCipher(const AeadCipher &) = delete;
    AeadCipher &operator=(const AeadCipher &) = delete;

    // Encrypts `plaintext` into `out` (plaintext.size() + kTagSize bytes; may be the same
    // memory as `plaintext`) and appends the tag.
    void seal(std::span<const std::uint8_t> plaintext, std::uint8_t *out);
    // Decrypts `sealed` (ciphertext followed by its tag) into `out` (sealed.size() - kTagSize
    // bytes). False when the tag does not verify; the nonce moves on either way.
    [[nodiscard]] bool open(std::span<const std::uint8_t> sealed, std::uint8_t *out);

private:
    void incrementNonce();

    EVP_CIPHER_CTX *m_context;
    std::uint8_t m_nonce[kNonceSize] = {};
};

} // namespace brimlo::tunnel
