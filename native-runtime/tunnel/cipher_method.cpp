/*
 * Turns method names and passwords into keys for the AEAD ciphers. A password becomes a master key
 * through EVP_BytesToKey with MD5, one round and no salt. Each session derives a subkey from that
 * master key and a salt through HKDF with SHA1 and the info string ss-subkey. The HKDF
 * implementation is fetched on first use and kept for the process.
 */
#include "tunnel/cipher_method.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace brimlo::tunnel {

namespace {

struct KdfDeleter {
    void operator()(EVP_KDF *kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
    void operator()(EVP_KDF_CTX *context) const { EVP_KDF_CTX_free(context); }
};

EVP_KDF *hkdf() {
    // Fetched once: fetching is a provider lookup and would dominate short sessions.
    static const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        throw std::runtime_error("OpenSSL offers no HKDF");
    return kdf.get();
}

} // namespace

// Names are matched exactly, case included; anything else gives none.
std::optional<CipherMethod> cipherMethodFromName(std::string_view name) {
    if (name == "chacha20-ietf-poly1305")
        return CipherMethod::chacha20IetfPoly1305;
    if (name == "aes-256-gcm")
        return CipherMethod::aes256Gcm;
    return std::nullopt;
}

std::string_view cipherMethodName(CipherMethod method) {
    // Any method but aes256Gcm gets the chacha name, the inverse of cipherMethodFromName.
    return method == CipherMethod::aes256Gcm ? "aes-256-gcm" : "chacha20-ietf-poly1305";
}

Key masterKeyFromPassword(std::string_view password) {
    Key key{};
    // Any cipher with a 32-byte key asks EVP_BytesToKey for exactly 32 bytes.
    const int produced = EVP_BytesToKey(EVP_aes_256_gcm(), EVP_md5(), nullptr,
                                        reinterpret_cast<const unsigned char *>(password.data()),
                                        int(password.size()), 1, key.data(), nullptr);
    // With no salt and one round, the same password always gives the same key.
    if (produced != int(kKeySize))
        throw std::runtime_error("EVP_BytesToKey failed");
    return key;
}

Key sessionSubkey(const Key &masterKey, std::span<const std::uint8_t> salt) {
    // A fresh context per derivation, freed by the unique_ptr on every path, including the throws.
    std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> context(EVP_KDF_CTX_new(hkdf()));
    if (!context)
        throw std::runtime_error("HKDF context allocation failed");
    // Writable arrays because the OSSL_PARAM constructors take non-const pointers. The info length
    // leaves out the terminating null.
    char digest[] = "SHA1";
    char info[] = "ss-subkey";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t *>(masterKey.data()),
                                          masterKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t *>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
        OSSL_PARAM_construct_end(),
    };
    Key subkey{};
    // Derives exactly kKeySize bytes, a subkey the size of the master key.
    if (EVP_KDF_derive(context.get(), subkey.data(), subkey.size(), params) != 1)
        throw std::runtime_error("HKDF derivation failed");
    return subkey;
}

Salt randomSalt() {
    Salt salt{};
    if (RAND_bytes(salt.data(), int(salt.size())) != 1)
        throw std::runtime_error("secure random source failed");
    return salt;
}

} // namespace brimlo::tunnel

namespace brimlo::tunnel {

Key randomKey() {
    Key key{};
    if (RAND_bytes(key.data(), int(key.size())) != 1)
        throw std::runtime_error("secure random source failed");
    return key;
}

} // namespace brimlo::tunnel
