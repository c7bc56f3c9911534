#pragma once
// What it takes to speak to one node: its cipher method and the master key derived from its
// password. The key is a secret: nothing prints it.

#include "tunnel/cipher_method.h"

#include <cstdint>
#include <string>

namespace brimlo::tunnel {

struct NodeCredentials {
    CipherMethod method = CipherMethod::chacha20IetfPoly1305;
    Key masterKey{};
};

// A node to dial: where it listens and how to talk to it.
struct NodeEndpoint {
    std::string host;
    std::uint16_t port = 0;
    NodeCredentials credentials;
};

} // namespace brimlo::tunnel
