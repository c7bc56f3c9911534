#pragma once
// The secret that the elevated service sends back to prove it was started by this client.

#include "common/secure_random.h"

#include <QByteArray>
#include <QByteArrayView>

namespace brimlo {

// 32 secure random bytes as URL-safe Base64 without padding: 43 characters.
QByteArray makeHandshakeToken(RandomSource &random);

// Compares every byte whatever the differences, so the time taken tells nothing about where
// the first difference lies; different lengths compare unequal.
bool constantTimeEquals(QByteArrayView left, QByteArrayView right);

// What the client answers once the token matched: two letters and a line feed.
QByteArray handshakeAcknowledgement();

} // namespace brimlo
