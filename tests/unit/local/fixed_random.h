#pragma once
// A random source that hands out fixed bytes and counts how often it was asked.

#include "common/secure_random.h"

namespace brimlo::testing {

class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(QByteArray pattern) : m_pattern(std::move(pattern)) {}
    QByteArray bytes(int count) override {
        ++calls;
        QByteArray result;
        while (result.size() < count)
            result.append(m_pattern);
        return result.left(count);
    }
    int calls = 0;

private:
    QByteArray m_pattern;
};

} // namespace brimlo::testing
