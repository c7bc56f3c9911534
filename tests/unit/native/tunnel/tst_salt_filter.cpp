// The node's memory of salts: what it must remember, that it forgets beyond its bound (so its
// memory stays fixed), and that fresh salts are almost never taken for replays.

#include "tunnel/salt_filter.h"

#include <QTest>

#include <array>
#include <random>
#include <vector>

using namespace brimlo::tunnel;

namespace {

using TestSalt = std::array<std::uint8_t, 32>;

std::vector<TestSalt> randomSalts(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TestSalt> salts(count);
    for (TestSalt &salt : salts) {
        for (std::uint8_t &byte : salt)
            byte = std::uint8_t(random());
    }
    return salts;
}

int countSeen(const SaltFilter &filter, const std::vector<TestSalt> &salts, std::size_t from, std::size_t to) {
    int seen = 0;
    for (std::size_t index = from; index < to; ++index)
        seen += filter.seen(salts[index]) ? 1 : 0;
    return seen;
}

} // namespace

class SaltFilterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void remembersTheLatestAndForgetsBeyondItsBound() {
        constexpr std::size_t capacity = 1000;
        SaltFilter filter(capacity);
        const std::vector<TestSalt> salts = randomSalts(3 * capacity, 1);
        int takenForReplays = 0;
        for (std::size_t index = 0; index < salts.size(); ++index) {
            takenForReplays += filter.checkAndAdd(salts[index]) ? 1 : 0;
            QVERIFY(filter.seen(salts[index]));
        }
        QVERIFY2(takenForReplays <= 2, "fresh salts taken for replays");
        // The last `capacity` salts, at least, are remembered.
        QCOMPARE(countSeen(filter, salts, salts.size() - capacity, salts.size()), int(capacity));
        // The oldest are gone: the memory does not grow with the salts seen. A stray false
        // positive is allowed (about one in a million per look).
        QVERIFY(countSeen(filter, salts, 0, capacity) <= 2);
    }

    void freshSaltsAreRarelyTakenForReplays() {
        constexpr std::size_t capacity = 1000;
        SaltFilter filter(capacity);
        for (const TestSalt &salt : randomSalts(2 * capacity, 2))
            filter.add(salt);
        // A million looks: about one or two false hits at the designed one in a million, where
        // positions too alike between salts gave about seventeen.
        const std::vector<TestSalt> fresh = randomSalts(1000000, 3);
        QVERIFY(countSeen(filter, fresh, 0, fresh.size()) <= 7);
    }

    // Salts that differ in one bit, or in length, are different salts.
    void nearSaltsAreDistinct() {
        SaltFilter filter(100);
        TestSalt salt{};
        filter.add(salt);
        for (std::size_t bit = 0; bit < salt.size() * 8; ++bit) {
            TestSalt near = salt;
            near[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            QVERIFY(!filter.seen(near));
        }
        QVERIFY(!filter.seen(std::span<const std::uint8_t>(salt.data(), 16)));
    }
};

QTEST_GUILESS_MAIN(SaltFilterTest)
#include "tst_salt_filter.moc"
