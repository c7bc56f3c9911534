// Who gets a connection slot: this machine's own clients up to the total, peers of the shared
// proxies only outside the reserve kept for this machine, and each peer only up to its cap.

#include "dataplane/relay/connection_registry.h"

#include <QTest>

#include <vector>

using namespace brimlo::runtime_service;

namespace {

std::optional<asio::ip::address> peer(const char *address) { return asio::ip::make_address(address); }
const std::optional<asio::ip::address> kThisMachine;

} // namespace

class ConnectionLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Total 8, of which 2 are kept for this machine; 3 per peer.
    void slotsAreSharedFairly() {
        TrafficCounters counters;
        ConnectionRegistry registry(counters, ConnectionLimits{8, 2, 3});
        std::vector<ClientSlot> held;
        const auto admitted = [&](const std::optional<asio::ip::address> &who, int tries) {
            int count = 0;
            for (int i = 0; i < tries; ++i) {
                if (auto slot = registry.admit(who)) {
                    if (slot->fromPeer() != who.has_value())
                        return -1;
                    held.push_back(std::move(*slot));
                    ++count;
                }
            }
            return count;
        };
        QCOMPARE(admitted(peer("10.0.0.2"), 5), 3); // its own cap
        QCOMPARE(admitted(peer("10.0.0.3"), 5), 3); // peers now hold all they may
        QCOMPARE(admitted(peer("10.0.0.4"), 1), 0);
        QCOMPARE(admitted(kThisMachine, 5), 2); // the reserve, then the total
        QCOMPARE(admitted(peer("::ffff:10.0.0.9"), 1), 0);

        // A slot given back is free again, for whom its share allows.
        held.erase(held.begin()); // one of 10.0.0.2's
        QCOMPARE(admitted(peer("10.0.0.3"), 1), 0);
        QCOMPARE(admitted(peer("10.0.0.4"), 1), 1);
        held.clear();
        QCOMPARE(admitted(peer("10.0.0.2"), 4), 3);
        QCOMPARE(admitted(kThisMachine, 9), 5);
    }

    // A slot moves with its connection (session to relay) and is given back once.
    void slotsMoveAndReturnOnce() {
        TrafficCounters counters;
        ConnectionRegistry registry(counters, ConnectionLimits{1, 0, 1});
        {
            auto first = registry.admit(peer("10.0.0.2"));
            QVERIFY(first);
            ClientSlot moved = std::move(*first);
            ClientSlot again;
            again = std::move(moved);
            QVERIFY(again.fromPeer());
            QVERIFY(!registry.admit(kThisMachine));
        }
        QVERIFY(registry.admit(kThisMachine));
    }
};

QTEST_APPLESS_MAIN(ConnectionLimitsTest)
#include "tst_connection_limits.moc"
