#pragma once
// The AEAD methods nodes speak and the keys they use: a master key derived from the node's
// password, and a fresh subkey per session (or per datagram) from the master key and a random
// salt. All primitives come from OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brimlo::tunnel {

enum class CipherMethod { chacha20IetfPoly1305, aes256Gcm };

inline constexpr std::size_t kKeySize = 32;   // both methods
inline constexpr std::size_t kSaltSize = 32;  // equal to the key size
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;
using Salt = std::array<std::uint8_t, kSaltSize>;

// "chacha20-ietf-poly1305" or "aes-256-gcm"; anything else is none.
std::optional<CipherMethod> cipherMethodFromName(std::string_view name);
std::string_view cipherMethodName(CipherMethod method);

// The master key: MD5 chained over the password (OpenSSL's EVP_BytesToKey, one round, no salt).
Key masterKeyFromPassword(std::string_view password);
// The session subkey: HKDF-SHA1(master key, salt, info "ss-subkey").
Key sessionSubkey(const Key &masterKey, std::span<const std::uint8_t> salt);
// A salt from the system's secure random source.
Salt randomSalt();
// A master key from the same source, for nodes that need no password (the built-in ones).
Key randomKey();

} // namespace brimlo::tunnel
