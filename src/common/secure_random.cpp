/*
 * Supplies cryptographically secure random bytes from the operating system's generator through the
 * RandomSource interface; systemRandom() always returns the same shared instance.
 */
#include "common/secure_random.h"

#include "common/failures.h"

#include <QRandomGenerator>

#include <cstring>
#include <vector>

namespace brimlo {

namespace {

class SystemRandomSource final : public RandomSource {
public:
    QByteArray bytes(int count) override {
        if (count < 0)
            throw InvalidArgumentError(QStringLiteral("count"), QStringLiteral("byte count must not be negative"),
                                       QString::number(count));
        QByteArray result(count, Qt::Uninitialized);
        if (count == 0)
            return result;
        // The generator fills whole 32-bit words, and only count bytes are copied out: for count
        // 5, two words (8 bytes) are drawn and the last 3 bytes are dropped.
        std::vector<quint32> words((size_t(count) + 3) / 4);
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
        std::memcpy(result.data(), words.data(), size_t(count));
        return result;
    }
};

} // namespace

RandomSource &systemRandom() {
    static SystemRandomSource source;
    return source;
}

} // namespace brimlo
