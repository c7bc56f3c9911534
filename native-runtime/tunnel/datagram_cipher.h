#pragma once
// The datagram form: every packet carries its own random salt, then the address header and
// payload sealed as one message with the zero nonce under the salt's subkey.

#include "tunnel/cipher_method.h"
#include "tunnel/target_address.h"

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace brimlo::tunnel {

// salt || seal(address header || payload). Fails with badAddress for an unusable target.
std::error_code sealDatagram(CipherMethod method, const Key &masterKey, const TargetAddress &target,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &packet);

struct OpenedDatagram {
    TargetAddress address; // the target (client to node) or the source (node to client)
    std::vector<std::uint8_t> payload;
};

// packetTooShort, authenticationFailed or badAddress on failure.
std::error_code openDatagram(CipherMethod method, const Key &masterKey, std::span<const std::uint8_t> packet,
                             OpenedDatagram &opened);

} // namespace brimlo::tunnel
