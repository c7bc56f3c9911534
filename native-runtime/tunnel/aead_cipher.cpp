/*
 * Wraps one OpenSSL cipher context per direction. The constructor fixes cipher, key and direction
 * once, and seal() and open() only reset the nonce per message. Both advance the nonce after each
 * call, success or not, so the two ends stay in step only while messages are handled in order.
 */
#include "tunnel/aead_cipher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace brimlo::tunnel {

namespace {

const EVP_CIPHER *evpCipher(CipherMethod method) {
    // Any method other than aes256Gcm maps to ChaCha20-Poly1305.
    return method == CipherMethod::aes256Gcm ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
}

} // namespace

AeadCipher::AeadCipher(CipherMethod method, const Key &subkey, Direction direction)
    : m_context(EVP_CIPHER_CTX_new()) {
    if (!m_context)
        throw std::runtime_error("cipher context allocation failed");
    const int encrypt = direction == Direction::seal ? 1 : 0;
    // The nonce is left null here and supplied per message.
    if (EVP_CipherInit_ex(m_context, evpCipher(method), nullptr, subkey.data(), nullptr, encrypt) != 1) {
        EVP_CIPHER_CTX_free(m_context);
        throw std::runtime_error("cipher initialisation failed");
    }
}

AeadCipher::~AeadCipher() {
    EVP_CIPHER_CTX_free(m_context);
}

void AeadCipher::seal(std::span<const std::uint8_t> plaintext, std::uint8_t *out) {
    int written = 0;
    int finalWritten = 0;
    // A direction of -1 keeps the one set at construction. The tag goes right after the
    // ciphertext, at out + plaintext.size().
    const bool ok = EVP_CipherInit_ex(m_context, nullptr, nullptr, nullptr, m_nonce, -1) == 1 &&
                    EVP_CipherUpdate(m_context, out, &written, plaintext.data(), int(plaintext.size())) == 1 &&
                    EVP_CipherFinal_ex(m_context, out + written, &finalWritten) == 1 &&
                    EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_AEAD_GET_TAG, int(kTagSize),
                                        out + plaintext.size()) == 1;
    incrementNonce();
    if (!ok)
        throw std::runtime_error("encryption failed");
}

bool AeadCipher::open(std::span<const std::uint8_t> sealed, std::uint8_t *out) {
    // Rejected without moving the nonce.
    if (sealed.size() < kTagSize)
        return false;
    const std::size_t length = sealed.size() - kTagSize;
    // OpenSSL wants a writable tag buffer.
    std::uint8_t tag[kTagSize];
    std::copy(sealed.begin() + std::ptrdiff_t(length), sealed.end(), tag);
    int written = 0;
    int finalWritten = 0;
    const bool ok = EVP_CipherInit_ex(m_context, nullptr, nullptr, nullptr, m_nonce, -1) == 1 &&
                    EVP_CipherUpdate(m_context, out, &written, sealed.data(), int(length)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), tag) == 1 &&
                    EVP_CipherFinal_ex(m_context, out + written, &finalWritten) == 1;
    incrementNonce();
    return ok;
}

void AeadCipher::incrementNonce() {
    // The first byte counts fastest and a carry runs into the next. All bytes at 0xFF wrap to
    // zero.
    for (std::uint8_t &byte : m_nonce) {
        if (++byte != 0)
            break;
    }
}

} // namespace brimlo::tunnel
