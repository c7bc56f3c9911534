#pragma once
// Cryptographically secure random bytes as an injectable source, so tests can supply fixed bytes.

#include <QByteArray>

namespace brimlo {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // count random bytes; count must not be negative.
    virtual QByteArray bytes(int count) = 0;
};

// The operating system's secure generator (QRandomGenerator::system()).
RandomSource &systemRandom();

} // namespace brimlo
