/*
 * Makes the handshake secret, compares secrets without stopping at the first difference, and
 * supplies the acknowledgement bytes from the shared contract.
 */
#include "runtime/supervisor/handshake_token.h"

#include <algorithm>
#include "protocol/contract_names.h"

namespace brimlo {

QByteArray makeHandshakeToken(RandomSource &random) {
    // 32 bytes in Base64 without padding take ceil(32 × 4 / 3) = 43 characters.
    return random.bytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool constantTimeEquals(QByteArrayView left, QByteArrayView right) {
    const qsizetype length = std::max(left.size(), right.size());
    // Example: "ab" against "abc" runs three rounds with the short side padded by 0, and the
    // length mismatch has already set difference to 1.
    unsigned difference = left.size() == right.size() ? 0u : 1u;
    for (qsizetype index = 0; index < length; ++index) {
        const unsigned a = index < left.size() ? quint8(left[index]) : 0u;
        const unsigned b = index < right.size() ? quint8(right[index]) : 0u;
        difference |= a ^ b;
    }
    return difference == 0;
}

QByteArray handshakeAcknowledgement() {
    return contract::qtBytes(contract::handshakeAcknowledgement);
}

} // namespace brimlo
