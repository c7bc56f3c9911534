/*
 * Seals and opens single datagrams that each stand alone. Sealing builds the address header plus
 * payload, draws a fresh salt, derives that salt's subkey and writes salt, ciphertext and tag.
 * Opening checks the length, authenticates under the salt's subkey, then splits header from
 * payload.
 */
#include "tunnel/datagram_cipher.h"

#include "tunnel/aead_cipher.h"

namespace brimlo::tunnel {

std::error_code sealDatagram(CipherMethod method, const Key &masterKey, const TargetAddress &target,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &packet) {
    std::vector<std::uint8_t> plaintext;
    if (const std::error_code error = appendAddressHeader(target, plaintext))
        return error;
    plaintext.insert(plaintext.end(), payload.begin(), payload.end());
    const Salt salt = randomSalt();
    AeadCipher cipher(method, sessionSubkey(masterKey, salt), AeadCipher::Direction::seal);
    packet.assign(salt.begin(), salt.end());
    // Sized exactly for salt, ciphertext and tag, with the ciphertext written after the salt: a
    // 7-byte header with a 100-byte payload gives 32 + 107 + 16 = 155 bytes.
    packet.resize(kSaltSize + plaintext.size() + kTagSize);
    cipher.seal(plaintext, packet.data() + kSaltSize);
    return {};
}

std::error_code openDatagram(CipherMethod method, const Key &masterKey, std::span<const std::uint8_t> packet,
                             OpenedDatagram &opened) {
    // Anything under 48 bytes cannot hold even a salt and a tag, so it is refused before any key
    // is derived.
    if (packet.size() < kSaltSize + kTagSize)
        return TunnelErrc::packetTooShort;
    AeadCipher cipher(method, sessionSubkey(masterKey, packet.first(kSaltSize)), AeadCipher::Direction::open);
    std::vector<std::uint8_t> plaintext(packet.size() - kSaltSize - kTagSize);
    if (!cipher.open(packet.subspan(kSaltSize), plaintext.data()))
        return TunnelErrc::authenticationFailed;
    std::error_code error;
    const auto parsed = parseAddressHeader(plaintext, error);
    if (!parsed)
        return TunnelErrc::badAddress;
    opened.address = parsed->target;
    opened.payload.assign(plaintext.begin() + std::ptrdiff_t(parsed->headerSize), plaintext.end());
    return {};
}

} // namespace brimlo::tunnel
