#pragma once
// A well-formed handshake token (43 base64 characters) that the handshake tests send.

#include <QByteArray>

namespace brimlo::testing {

inline const QByteArray kHandshakeTestToken = QByteArrayLiteral("c2VjcmV0LXRva2VuLW9mLWZvcnR5LXRocmVlLWNoYXJz");

} // namespace brimlo::testing
